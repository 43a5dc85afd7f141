// The skills page's rules as tables: labels, the detail cut and the local-skill arguments.
import { describe, expect, it } from 'vitest';
import { customSkillFolder, localSkillId } from './localSkillCommands';
import { contentAfterFrontMatter } from './skillContent';
import { authorLabel, cardTime, sourceLabel } from './skillLabels';
import { hasMorePages, localListRequest, marketListRequest, toMarketRows } from './skillsListRules';
import { withoutAbsent } from '../../utils/withoutAbsent';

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

describe('list rules', () => {
  const market = { source: 'all', category: 'all', installStatus: 'all', search: '' } as const;
  it.each([
    ['no filter', market, { pageNo: 1, pageSize: 50, keyword: '', skillIds: ['a'] }],
    [
      'every filter',
      { source: 'USER_SHARE', category: 'dev', installStatus: 'not-added', search: '  pdf ' },
      { pageNo: 1, pageSize: 50, keyword: 'pdf', category: 'dev', source: 'USER_SHARE', installed: false, skillIds: ['a'] },
    ],
    ['installed only', { ...market, installStatus: 'added' }, { pageNo: 1, pageSize: 50, keyword: '', installed: true, skillIds: ['a'] }],
  ] as const)('market request with %s', (_name, filters, body) => {
    expect(JSON.parse(JSON.stringify(marketListRequest({ ...filters }, 1, ['a'])))).toStrictEqual(body);
  });

  it.each([
    ['the installed sub-tab', { subTab: 'installed', useStatus: 'all', search: '' }, { isBuiltin: true, pageNo: 2, pageSize: 50 }],
    ['blanks only', { subTab: 'imported', useStatus: 'all', search: '   ' }, { isBuiltin: false, pageNo: 2, pageSize: 50 }],
    [
      'a search and the disabled ones',
      { subTab: 'imported', useStatus: 'disabled', search: ' a ' },
      { search: 'a', isEnabled: false, isBuiltin: false, pageNo: 2, pageSize: 50 },
    ],
    ['the enabled ones', { subTab: 'installed', useStatus: 'enabled', search: '' }, { isEnabled: true, isBuiltin: true, pageNo: 2, pageSize: 50 }],
  ] as const)('local request with %s', (_name, filters, query) => {
    expect(withoutAbsent({ ...localListRequest({ ...filters }, 2) })).toStrictEqual(query);
  });

  it('flags a row installed with another version; the last installed entry of an id counts', () => {
    const installed = (id: string, version: string) => ({ id, name: id, version, source: 'OFFICIAL', updated_time: 0, is_enabled: 1 });
    const rows = toMarketRows(
      [
        { id: 'same', name: 'same', version: '1.0.0', updatedTime: 5 },
        { id: 'other', name: 'other', version: '1.0.0' },
        { id: 'twice', name: 'twice', version: '2.0.0' },
        { id: 'absent', name: 'absent', version: '1.0.0' },
      ],
      [installed('same', '1.0.0'), installed('other', '0.9.0'), installed('twice', '1.0.0'), installed('twice', '2.0.0')],
    );
    expect(rows.map((row) => row.showUpdate)).toEqual([false, true, false, false]);
    expect(rows[0]?.updated_time).toBe(5);
  });

  it.each([
    [0, 0, false],
    [120, 1, true],
    [120, 2, true],
    [120, 3, false],
    [100, 2, false],
    [101, 2, true],
  ])('total %i with %i pages loaded has more: %s', (total, pages, more) => expect(hasMorePages(total, pages)).toBe(more));
});
