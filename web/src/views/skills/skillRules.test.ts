// The skills page's rules as tables: labels, the detail cut and the local-skill arguments.
import { describe, expect, it } from 'vitest';
import { customSkillFolder, localSkillId } from './localSkillCommands';
import { contentAfterFrontMatter } from './skillContent';
import { authorLabel, cardTime, sourceLabel } from './skillLabels';

describe('card labels', () => {
  it.each([
    ['CUSTOM', '自定义'],
    ['USER_SHARE', '用户分享'],
    ['OFFICIAL', '系统创建'],
    ['user_share', '系统创建'],
    [null, '系统创建'],
  ])('source %s is "%s"', (source, label) => expect(sourceLabel(source)).toBe(label));

  it.each([
    ['a sharer of another user', { import_source: 'OTHER_SHARE', author: '小李' }, 'prov', '@小李'],
    ['a share without its author', { import_source: 'OTHER_SHARE', author: '', source: 'CUSTOM' }, 'prov', '@我的'],
    ['the user\'s own creation', { import_source: 'MY_CREATE', author: '小李' }, 'prov', '@我的'],
    ['a custom skill', { source: 'CUSTOM' }, undefined, '@我的'],
    ['a market row with a provider', { source: 'OFFICIAL' }, '官方', '@官方'],
    ['nothing known', { source: 'OFFICIAL' }, '', ''],
  ])('author of %s', (_name, skill, provider, label) => expect(authorLabel(skill, provider)).toBe(label));

  it('shows seconds and date texts as local times, nothing for none', () => {
    const seconds = new Date(2026, 11, 15, 8, 5, 9).getTime() / 1000;
    expect(cardTime(seconds)).toBe('2026-12-15 08:05:09');
    expect(cardTime('2026-01-02T03:04:05')).toBe('2026-01-02 03:04:05');
    expect(cardTime('')).toBe('');
    expect(cardTime(null)).toBe('');
  });
});

describe('detail cut', () => {
  it.each([
    ['front matter and body', '---\nname: a\n---\n\n# Title\n', '# Title'],
    ['no front matter', '# Title\n---\n', '# Title\n---\n'],
    ['no closing fence', '---\nname: a\n# Title', '---\nname: a\n# Title'],
    ['a closing fence right after the opening one', '------\nrest', 'rest'],
    ['dashes overlapping the opening fence', '----\nrest', '----\nrest'],
    ['nothing after the front matter', '---\nname: a\n---', ''],
    ['leading blank before the fence', ' ---\nname: a\n---\nx', ' ---\nname: a\n---\nx'],
  ])('%s', (_name, content, shown) => expect(contentAfterFrontMatter(content)).toBe(shown));
});

describe('local-skill command arguments', () => {
  it.each([
    ['a built-in row', { id: 'mk_1', name: 'pdf', is_builtin: true }, 'builtin:pdf', 'pdf'],
    ['an imported row', { id: 'custom:digest', name: 'digest', is_builtin: false }, 'custom:digest', 'digest'],
    ['a custom row whose folder differs', { id: 'custom:evo-7f3a', name: 'weekly-digest', is_builtin: false }, 'custom:evo-7f3a', 'evo-7f3a'],
    ['a row with "custom:" alone', { id: 'custom:', name: 'digest', is_builtin: false }, 'custom:digest', 'digest'],
    ['a custom row with another id', { id: 'mk_9', name: 'digest', is_builtin: false }, 'custom:digest', 'digest'],
  ])('%s', (_name, skill, id, folder) => {
    expect(localSkillId(skill)).toBe(id);
    expect(customSkillFolder(skill)).toBe(folder);
  });
});
