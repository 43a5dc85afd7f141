// The skills command wrappers: the argument objects that cross the bridge, and the engine
// reload that never rejects.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installTestBackend, type TestBackend } from '../ipc/testBackend';
import type { MockBridge } from '../ipc/testing';
import { refreshSkillsCache, skillsApi } from './skills';

let backend: TestBackend;
let mock: MockBridge;

beforeEach(() => {
  ({ backend, mock } = installTestBackend());
});
afterEach(() => {
  vi.restoreAllMocks();
  mock.uninstall();
});

const lastBody = () => backend.calls.at(-1)?.body;

describe('argument objects', () => {
  it.each([
    ['no filter', {}, {}],
    ['every member', { search: 'pdf', isEnabled: false, isBuiltin: true, pageNo: 2, pageSize: 50 }, { search: 'pdf', isEnabled: false, isBuiltin: true, pageNo: 2, pageSize: 50 }],
    ['absent members', { search: undefined, isEnabled: undefined, isBuiltin: false, pageNo: 1, pageSize: 50 }, { isBuiltin: false, pageNo: 1, pageSize: 50 }],
  ])('get_skills_list with %s', async (_name, query, sent) => {
    await skillsApi.getSkillsList(query);
    expect(lastBody()).toStrictEqual(sent);
  });

  it('import_skill_from_url leaves out an absent version, and the byte list crosses as plain numbers', async () => {
    await skillsApi.importSkillFromUrl({ address: 'http://h/a.zip', name: 'a', author: '' });
    expect(lastBody()).toStrictEqual({ address: 'http://h/a.zip', name: 'a', author: '' });

    const path = await skillsApi.writeTempFile('t.zip', new Uint8Array([0, 127, 255]));
    expect(lastBody()).toStrictEqual({ fileName: 't.zip', content: [0, 127, 255] });
    expect(Array.isArray((lastBody() as { content: unknown }).content)).toBe(true);
    expect(backend.state.skills.tempFiles['t.zip']).toEqual([0, 127, 255]);
    expect(path).toBe('/tmp/tarnwick_uploads/t.zip');
  });

  it('sends the listed keys of the other commands', async () => {
    backend.state.skills.contents['custom:x'] = 'text';
    backend.state.skills.local.push({
      id: 'custom:x', name: 'x', description: '', is_enabled: true, is_builtin: false, content: null,
      source: 'CUSTOM', updated_time: null, version: null, author: null, import_source: 'MY_CREATE',
    });
    const sent: Array<[() => Promise<unknown>, string, unknown]> = [
      [() => skillsApi.getSkillContent('custom:x'), 'get_skill_content', { skillId: 'custom:x' }],
      [() => skillsApi.setSkillEnabled('custom:x', false), 'set_skill_enabled', { skillId: 'custom:x', enabled: false }],
      [() => skillsApi.skillNameExists('mk_1', 'x'), 'skill_name_exists', { id: 'mk_1', name: 'x' }],
      [() => skillsApi.packSkillToZip('x'), 'pack_skill_to_zip', { name: 'x' }],
      [() => skillsApi.deleteCustomSkillByName('x'), 'delete_custom_skill_by_name', { name: 'x' }],
      [
        () => skillsApi.downloadAndInstallSkill({ skillId: 'mk_1', name: 'y', version: '1.0.0', address: 'http://h/y.zip', source: 'OFFICIAL', author: '' }),
        'download_and_install_skill',
        { skillId: 'mk_1', name: 'y', version: '1.0.0', address: 'http://h/y.zip', source: 'OFFICIAL', author: '' },
      ],
      [() => skillsApi.importSkillsFromZip('/z.zip'), 'import_skills_from_zip', { zipPath: '/z.zip' }],
      [() => skillsApi.importSkillsFromFolder('/d'), 'import_skills_from_folder', { sourceDir: '/d' }],
    ];
    for (const [call, cmd, body] of sent) {
      await call();
      expect(backend.calls.at(-1)).toStrictEqual({ cmd, body });
    }
    expect(backend.state.skills.local.map((skill) => skill.id)).toEqual(['mk_1']);
    await expect(skillsApi.deleteBuiltinSkill('nope')).rejects.toBe("内置技能 'nope' 不存在");
  });
});

describe('refreshSkillsCache', () => {
  const warnings = () => (console.warn as unknown as { mock: { calls: unknown[][] } }).mock.calls.map((c) => c.map(String).join(' '));

  beforeEach(() => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  });

  it('skips without an engine URL', async () => {
    backend.state.serverUrl = null;
    const fetch = vi.spyOn(globalThis, 'fetch');
    await refreshSkillsCache();
    expect(fetch).not.toHaveBeenCalled();
    expect(warnings()).toEqual(['[refreshSkillsCache] Engine 服务器未运行，跳过缓存刷新']);
  });

  it('posts without body or headers, and only warns on a refusal or a transport failure', async () => {
    const fetch = vi
      .spyOn(globalThis, 'fetch')
      .mockResolvedValueOnce(new Response('true', { status: 200 }))
      .mockResolvedValueOnce(new Response('busy', { status: 503 }))
      .mockRejectedValueOnce(new TypeError('Failed to fetch'));
    await refreshSkillsCache();
    expect(fetch).toHaveBeenCalledWith('http://127.0.0.1:4096/skill/refresh', { method: 'POST' });
    await expect(refreshSkillsCache()).resolves.toBeUndefined();
    await expect(refreshSkillsCache()).resolves.toBeUndefined();
    expect(warnings()).toEqual([
      '[refreshSkillsCache] 刷新技能缓存失败: 503 busy',
      '[refreshSkillsCache] 刷新技能缓存失败: TypeError: Failed to fetch',
    ]);
  });
});
