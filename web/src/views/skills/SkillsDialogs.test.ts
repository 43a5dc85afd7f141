// The import and share flows of the skills page's dialogs against the stand-in cloud, with the
// test back end's skills commands, real zip files and the risk dialog bound as the page binds it.
import { enableAutoUnmount, flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { request as httpRequest } from 'node:http';
import { join } from 'node:path';
import { createPinia, setActivePinia } from 'pinia';
import { nextTick } from 'vue';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { zipArchive } from '../../../test-support/fileFixtures';
import { signIn, startStandInCloud, testRouter, type StandInCloud } from '../../../test-support/standInCloud';
import { httpClient } from '../../api/httpClient';
import type { ImportResult, SkillInfo } from '../../api/skills';
import { installTestBackend, type ScriptedAnswer, type ScriptedRequest, type TestBackend } from '../../ipc/testBackend';
import type { MockBridge } from '../../ipc/testing';
import kit, { $Message } from '../../kit';
import { useConfigStore } from '../../stores/config';
import { useSecurityStore } from '../../stores/security';
import SkillsDialogs from './SkillsDialogs.vue';
import SkillAddModal from './components/SkillAddModal.vue';

// A fault of the check itself (not of the scan, which the check answers "error" for).
const checkFault = vi.hoisted(() => ({ error: null as unknown }));
vi.mock('../../composables/useSkillSecurityCheck', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../composables/useSkillSecurityCheck')>();
  return {
    ...real,
    useSkillSecurityCheck: () => {
      const check = real.useSkillSecurityCheck();
      return {
        ...check,
        check: async (...args: Parameters<typeof check.check>) => {
          if (checkFault.error) {
            check.checking.value = false;
            throw checkFault.error;
          }
          return check.check(...args);
        },
      };
    },
  };
});

let cloud: StandInCloud;
let mock: MockBridge;
let backend: TestBackend;
let folder: string;
let toasts: [string, string][];

enableAutoUnmount(afterEach);

beforeAll(async () => {
  cloud = await startStandInCloud();
  folder = mkdtempSync(join(tmpdir(), 'skills-dialogs-'));
});
afterAll(async () => {
  await cloud.close();
  rmSync(folder, { recursive: true, force: true });
});

beforeEach(async () => {
  cloud.reset();
  checkFault.error = null;
  setActivePinia(createPinia());
  ({ mock, backend } = installTestBackend({ config: { deviceId: 'dev-1' } }));
  for (const level of ['log', 'info', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  toasts = [];
  for (const kind of ['success', 'warning', 'error', 'info'] as const) {
    vi.spyOn($Message, kind).mockImplementation(((content: string) => void toasts.push([kind, content])) as never);
  }
  await testRouter();
  await useConfigStore().loadConfig();
  await signIn(cloud);
});

afterEach(() => {
  vi.restoreAllMocks();
  mock.uninstall();
  httpClient.removeDefaultHeader('Authorization');
  document.body.innerHTML = '';
});

interface Dialogs {
  openImport(): void;
  openShare(): void;
  openQuickShare(skill: Partial<SkillInfo> & { name: string }): void;
  openShareRecords(): void;
}

let imported: number;
let busy: boolean[];

async function mountDialogs(): Promise<{ wrapper: VueWrapper; dialogs: Dialogs }> {
  imported = 0;
  busy = [];
  const props = { onImported: () => void (imported += 1), onBusy: (running: boolean) => void busy.push(running) };
  const wrapper = mount(SkillsDialogs, { props, global: { plugins: [kit] }, attachTo: document.body });
  await flushPromises();
  return { wrapper, dialogs: wrapper.vm as unknown as Dialogs };
}

const q = (selector: string) => document.querySelector<HTMLElement>(selector);
const textOf = (selector: string) => q(selector)?.textContent ?? null;
const calls = (cmd: string) => backend.calls.filter((c) => c.cmd === cmd).map((c) => c.body);
const skill = (name: string) => ({ name }) as SkillInfo;
const result = (success: string[], failures: [string, string][] = []): ImportResult => ({
  success: success.map(skill),
  failures: failures.map(([name, reason]) => ({ name, reason })),
});

async function settle(): Promise<void> {
  for (let i = 0; i < 5; i += 1) await flushPromises();
}

async function type(selector: string, text: string): Promise<void> {
  const input = q(selector) as HTMLInputElement;
  input.value = text;
  input.dispatchEvent(new Event('input'));
  input.dispatchEvent(new Event('blur'));
  await flushPromises();
}

function zipFile(name: string, files: Record<string, string> = { 'SKILL.md': `---\nname: ${name}\n---\n# ${name}\n` }): { path: string; bytes: Buffer } {
  const bytes = zipArchive(files);
  const path = join(folder, name);
  writeFileSync(path, bytes);
  return { path, bytes };
}

/** Opens the import dialog on the zip method with a chosen zip. */
async function chooseZip(dialogs: Dialogs, path: string): Promise<void> {
  dialogs.openImport();
  await flushPromises();
  backend.state.dialogs.answers.open.push(path);
  const methods = document.querySelectorAll<HTMLElement>('.skill-add-modal .skill-add-methods label');
  methods[1]!.click();
  await flushPromises();
  q('.skill-add-modal .skill-add-upload')!.click();
  await settle();
}

async function chooseFolder(dialogs: Dialogs, path: string): Promise<void> {
  dialogs.openImport();
  await flushPromises();
  backend.state.dialogs.answers.open.push(path);
  q('.skill-add-modal .skill-add-folder-pick')!.click();
  await settle();
}

/** Sends a scripted request on to its real server, as the facility itself would. */
function forward(request: ScriptedRequest): Promise<ScriptedAnswer> {
  return new Promise((resolve, reject) => {
    const outgoing = httpRequest(request.url, { method: request.method, headers: Object.fromEntries(request.headers) }, (answer) => {
      const chunks: Buffer[] = [];
      answer.on('data', (chunk: Buffer) => chunks.push(chunk));
      answer.on('end', () => {
        const headers = Object.fromEntries(Object.entries(answer.headers).map(([name, value]) => [name, String(value)]));
        resolve({ status: answer.statusCode ?? 0, headers, body: new Uint8Array(Buffer.concat(chunks)) });
      });
    });
    outgoing.on('error', reject);
    if (request.body) outgoing.write(request.body);
    outgoing.end();
  });
}

const confirmImport = async () => {
  q('.skill-add-modal .skill-add-confirm')!.click();
  await settle();
};

describe('importing a folder or a zip', () => {
  it.each([
    ['protection off', false, 'dev-1', 0],
    ['protection on without a device id', true, '', 0],
    ['protection on, a safe package', true, 'dev-1', 1],
  ])('imports with %s', async (_case, enabled, deviceId, scans) => {
    if (!deviceId) {
      mock.uninstall();
      ({ mock, backend } = installTestBackend({ config: { deviceId } }));
      await useConfigStore().loadConfig();
    }
    useSecurityStore().securityEnabled = enabled;
    backend.state.skills.importResult = result(['pdf-tools']);
    backend.state.skills.packs['/skills/pdf'] = zipFile('tarnwick_check_pdf.zip').path;
    const { dialogs } = await mountDialogs();
    await chooseFolder(dialogs, '/skills/pdf');
    expect((q('.skill-add-modal .skill-add-folder-input input') as HTMLInputElement).value).toBe('/skills/pdf');
    expect(backend.state.dialogs.shown.at(-1)?.options).toMatchObject({ directory: true, title: '选择包含技能的文件夹' });
    await confirmImport();
    expect(calls('import_skills_from_folder')).toEqual([{ sourceDir: '/skills/pdf' }]);
    expect(cloud.securityScans()).toHaveLength(scans);
    expect(toasts).toEqual([['success', '成功导入 1 个技能']]);
    expect(imported).toBe(1);
    expect(q('.skill-add-modal')).toBeNull();
    expect(backend.commandNames()).toContain('get_server_url');
  });

  it('closes the dialog and imports nothing when the user blocks a risky zip; imports when allowed', async () => {
    backend.state.skills.importResult = result(['risky-skill']);
    const { dialogs } = await mountDialogs();
    const zip = zipFile('risky-skill.zip');
    await chooseZip(dialogs, zip.path);
    expect(backend.state.dialogs.shown.at(-1)?.options).toEqual({ multiple: false, title: '选择技能压缩包', filters: [{ name: 'ZIP文件', extensions: ['zip'] }] });
    expect(textOf('.skill-add-modal .skill-add-zip-path')).toBe(zip.path);

    await confirmImport();
    await vi.waitFor(() => expect(textOf('.security-risk-confirm-modal .risk-heading')).toBe('检测到中风险行为'));
    q('.security-risk-confirm-modal .risk-block')!.click();
    await settle();
    expect(cloud.securityVerdicts().map((v) => v.auditResult)).toEqual(['USER_DENY']);
    expect(calls('import_skills_from_zip')).toEqual([]);
    expect(q('.skill-add-modal')).toBeNull();
    expect(imported).toBe(0);

    await chooseZip(dialogs, zip.path);
    await confirmImport();
    await vi.waitFor(() => expect(q('.security-risk-confirm-modal .risk-allow')).not.toBeNull());
    q('.security-risk-confirm-modal .risk-allow')!.click();
    await settle();
    expect(cloud.securityVerdicts().map((v) => v.auditResult)).toEqual(['USER_DENY', 'USER_ALLOW']);
    expect(calls('import_skills_from_zip')).toEqual([{ zipPath: zip.path }]);
    expect(toasts).toEqual([['success', '成功导入 1 个技能']]);
  });

  it('keeps the dialog and imports nothing when the check itself fails', async () => {
    checkFault.error = new Error('check broke');
    const { dialogs } = await mountDialogs();
    await chooseZip(dialogs, zipFile('pdf.zip').path);
    await confirmImport();
    expect(calls('import_skills_from_zip')).toEqual([]);
    expect(q('.skill-add-modal')).not.toBeNull();
    expect(textOf('.skill-add-modal .skill-add-confirm')?.trim()).toBe('确定');
  });

  it('reports partial, failed, empty and refused imports; only a partial one reloads', async () => {
    useSecurityStore().securityEnabled = false;
    const { dialogs } = await mountDialogs();
    const zip = zipFile('many.zip').path;
    const run = async () => {
      await chooseZip(dialogs, zip);
      await confirmImport();
    };
    backend.state.skills.importResult = result(['a', 'b'], [['c', '缺少 SKILL.md']]);
    await run();
    backend.state.skills.importResult = result([], [['c', '名称无效']]);
    await run();
    backend.state.skills.importResult = result([]);
    await run();
    mock.handle('import_skills_from_zip', () => Promise.reject('zip 文件超过 10 MiB'));
    await run();
    expect(toasts).toEqual([
      ['warning', '部分导入失败：\n• c: 缺少 SKILL.md'],
      ['error', '导入失败：\n• c: 名称无效'],
      ['warning', 'zip 中未找到有效的技能'],
      ['error', '导入失败'],
    ]);
    expect(imported).toBe(1);
  });
});

describe('the import dialog', () => {
  it('cannot be closed while the check runs, and shows it on the confirm button', async () => {
    const wrapper = mount(SkillAddModal, { props: { modelValue: true, confirmLoading: false }, global: { plugins: [kit] }, attachTo: document.body });
    await flushPromises();
    expect(textOf('.skill-add-modal .skill-add-confirm')?.trim()).toBe('确定');
    await wrapper.setProps({ confirmLoading: true });
    expect(textOf('.skill-add-modal .skill-add-confirm')?.trim()).toBe('安全校验中...');
    expect((q('.skill-add-modal .skill-add-cancel') as HTMLButtonElement).disabled).toBe(true);
    expect(q('.skill-add-modal .vexlo-modal-close')).toBeNull();
    (wrapper.vm as unknown as { close(): void }).close();
    expect(wrapper.emitted('update:modelValue')).toEqual([[false]]);
  });

  it('asks for a zip only while none is chosen, and resets on cancel', async () => {
    const { dialogs } = await mountDialogs();
    const zip = zipFile('one.zip').path;
    await chooseZip(dialogs, zip);
    q('.skill-add-modal .skill-add-upload')!.click();
    await settle();
    expect(backend.state.dialogs.shown).toHaveLength(1);
    q('.skill-add-modal .skill-add-zip-remove')!.click();
    await flushPromises();
    await confirmImport();
    expect(textOf('.skill-add-modal .vexlo-form-item-error-tip')).toBe('请上传附件');

    q('.skill-add-modal .skill-add-cancel')!.click();
    await flushPromises();
    dialogs.openImport();
    await flushPromises();
    expect(q('.skill-add-modal .skill-add-folder-input')).not.toBeNull();
    expect(q('.skill-add-modal .vexlo-form-item-error-tip')).toBeNull();
  });
});

describe('importing by share code', () => {
  const enterCode = async (dialogs: Dialogs, code: string) => {
    dialogs.openImport();
    await flushPromises();
    document.querySelectorAll<HTMLElement>('.skill-add-modal .skill-add-methods label')[2]!.click();
    await flushPromises();
    await type('.skill-add-modal .skill-add-code input', code);
    await confirmImport();
  };

  it('warns about a code that is not active and opens no preview', async () => {
    const { dialogs } = await mountDialogs();
    await enterCode(dialogs, ' SCEXPIRED ');
    await vi.waitFor(() => expect(toasts).toHaveLength(1));
    expect(toasts).toEqual([['warning', '该分享码无效或已失效，请核对分享码后重试']]);
    expect(q('.skill-share-preview-modal')).toBeNull();
    expect(q('.skill-add-modal')).not.toBeNull();
  });

  it('previews an active code, goes back with the code, and imports it without a version or a check', async () => {
    backend.state.skills.importResult = result(['market-skill-005']);
    const { dialogs } = await mountDialogs();
    await enterCode(dialogs, ' SCACTIVE ');
    await vi.waitFor(() => expect(q('.skill-share-preview-modal')).not.toBeNull());
    expect(q('.skill-add-modal')).toBeNull();
    expect(textOf('.skill-share-preview-modal .vexlo-modal-header')).toBe('market-skill-005');

    q('.skill-share-preview-modal .skill-preview-cancel')!.click();
    await flushPromises();
    expect(q('.skill-share-preview-modal')).toBeNull();
    expect((q('.skill-add-modal .skill-add-code input') as HTMLInputElement).value).toBe('SCACTIVE');

    await confirmImport();
    await vi.waitFor(() => expect(q('.skill-share-preview-modal .skill-preview-confirm')).not.toBeNull());
    q('.skill-share-preview-modal .skill-preview-confirm')!.click();
    await vi.waitFor(() => expect(toasts).toHaveLength(1));
    const [call] = calls('import_skill_from_url');
    expect(call).toEqual({ address: expect.stringMatching(/\/skill-files\/mk_005\.zip$/), name: 'market-skill-005', author: '分享者5' });
    expect(cloud.requests().filter((r) => r.path.endsWith('/install-by-code')).map((r) => r.body)).toEqual([{ code: 'SCACTIVE' }]);
    expect(cloud.securityScans()).toEqual([]);
    expect(toasts).toEqual([['success', '技能导入成功']]);
    expect(imported).toBe(1);
  });

  it('shows the page busy while a code imports, and holds a second preview\'s confirm until it ends', async () => {
    let release: (answer: ImportResult) => void = () => undefined;
    let started = 0;
    mock.handle('import_skill_from_url', () => {
      started += 1;
      return new Promise<ImportResult>((resolve) => (release = resolve));
    });
    const { dialogs } = await mountDialogs();
    const previewConfirm = () => q('.skill-share-preview-modal .skill-preview-confirm') as HTMLButtonElement | null;
    await enterCode(dialogs, 'SCACTIVE');
    await vi.waitFor(() => expect(previewConfirm()).not.toBeNull(), { timeout: 20_000 });
    previewConfirm()!.click();
    await vi.waitFor(() => expect(started).toBe(1), { timeout: 20_000 });
    expect(busy).toEqual([true]);

    await enterCode(dialogs, 'SCACTIVE');
    await vi.waitFor(() => expect(previewConfirm()).not.toBeNull(), { timeout: 20_000 });
    expect(previewConfirm()!.getAttribute('aria-busy')).toBe('true');
    previewConfirm()!.click();
    await settle();
    expect(started).toBe(1);

    release(result(['market-skill-005']));
    await vi.waitFor(() => expect(busy).toEqual([true, false]), { timeout: 20_000 });
    expect(previewConfirm()!.getAttribute('aria-busy')).toBeNull();
    expect(toasts).toEqual([['success', '技能导入成功']]);
  });
});

describe('sharing a zip', () => {
  async function fillShare(dialogs: Dialogs, name: string, bytes: Uint8Array, options: { type?: 'PRIVATE'; keepImport?: boolean } = {}) {
    dialogs.openShare();
    await settle();
    if (options.type) document.querySelectorAll<HTMLElement>('.skill-share-modal .skill-share-type label')[1]!.click();
    await type('.skill-share-modal .skill-share-author input', ' 小林 ');
    await type('.skill-share-modal .skill-share-version input', '1.2.3');
    q('.skill-share-modal .skill-share-category .vexlo-select-selection')?.click();
    await vi.waitFor(() => expect(document.querySelector('.vexlo-select-item')).not.toBeNull());
    document.querySelector<HTMLElement>('.vexlo-select-item')!.click();
    await flushPromises();
    if (options.keepImport === false) q('.skill-share-modal .skill-share-import')!.click();
    await vi.waitFor(() => expect(q('.skill-share-modal .skill-share-upload input[type=file]')).not.toBeNull());
    const input = q('.skill-share-modal .skill-share-upload input[type=file]') as HTMLInputElement;
    Object.defineProperty(input, 'files', { value: [new File([new Uint8Array(bytes)], name, { type: 'application/zip' })], configurable: true });
    input.dispatchEvent(new Event('change'));
    await flushPromises();
  }
  const submit = async () => {
    q('.skill-share-modal .skill-share-submit')!.click();
    await settle();
  };

  it('uploads the bytes with the three headers, confirms, imports into my skills and shows the code', async () => {
    const { dialogs } = await mountDialogs();
    const { bytes } = zipFile('weekly.zip');
    await fillShare(dialogs, 'weekly.zip', bytes, { type: 'PRIVATE' });
    await submit();
    await vi.waitFor(() => expect(q('.share-submit-result-modal')).not.toBeNull());
    expect(Buffer.from(cloud.uploads().get('weekly.zip')!)).toEqual(bytes);
    expect(cloud.uploadHeaders('weekly.zip')).toMatchObject({
      'content-type': 'application/octet-stream',
      'content-length': String(bytes.length),
      accept: 'application/json',
    });
    const confirm = cloud.requests().find((r) => r.path.endsWith('/skills-marketplace/confirm'));
    expect(confirm?.body).toEqual({ fileName: 'weekly.zip', version: '1.2.3', category: expect.any(String), author: '小林', shareType: 'PRIVATE' });
    const [written] = Object.entries(backend.state.skills.tempFiles);
    expect(written?.[0]).toMatch(/^tarnwick_import_\d+\.zip$/);
    expect(Buffer.from(written![1])).toEqual(bytes);
    expect(calls('import_skills_from_zip')).toEqual([{ zipPath: `/tmp/tarnwick_uploads/${written![0]}` }]);
    expect(cloud.securityScans()).toEqual([]);
    expect(imported).toBe(0);
    expect(textOf('.share-submit-result-modal .share-result-heading')).toBe('分享内容已成功提交审批');
    expect(textOf('.share-submit-result-modal .share-code-text')).toMatch(/^SC\d+$/);
    expect(textOf('.share-submit-result-modal .share-result-validity')).toMatch(/^ 分享码有效期为：\d{4}年\d{1,2}月\d{1,2}日-\d{4}年\d{1,2}月\d{1,2}日$/);
    expect(q('.skill-share-modal')).toBeNull();

    q('.share-submit-result-modal .share-code-copy')!.click();
    await settle();
    expect(backend.state.clipboard.text).toBe(textOf('.share-submit-result-modal .share-code-text'));
    expect(toasts).toContainEqual(['success', '复制成功']);
  });

  it('keeps the dialog with its form when the upload is refused', async () => {
    const pass = backend.state.http;
    backend.state.http = (request) => (request.method === 'PUT' ? { status: 403, body: '签名已过期' } : forward(request));
    const { dialogs } = await mountDialogs();
    await fillShare(dialogs, 'weekly.zip', zipFile('weekly.zip').bytes);
    await submit();
    await vi.waitFor(() => expect(console.error).toHaveBeenCalledWith('[后台任务] 文件上传失败', 403, '签名已过期'));
    expect(q('.skill-share-modal')).not.toBeNull();
    expect((q('.skill-share-modal .skill-share-version input') as HTMLInputElement).value).toBe('1.2.3');
    expect(textOf('.skill-share-modal .skill-share-file-name')).toBe('weekly.zip');
    expect((q('.skill-share-modal .skill-share-submit') as HTMLButtonElement).disabled).toBe(false);
    expect(cloud.requests().some((r) => r.path.endsWith('/confirm'))).toBe(false);
    expect(q('.share-submit-result-modal')).toBeNull();
    backend.state.http = pass;
  });

  it('closes once the package is up, so the confirm and the import run with no dialog left to send again', async () => {
    const pass = backend.state.http;
    const openAtConfirm: boolean[] = [];
    backend.state.http = async (request) => {
      if (request.url.endsWith('/skills-marketplace/confirm')) {
        await nextTick();
        openAtConfirm.push(q('.skill-share-modal') !== null);
      }
      return forward(request);
    };
    const { dialogs } = await mountDialogs();
    await fillShare(dialogs, 'weekly.zip', zipFile('weekly.zip').bytes);
    await submit();
    await vi.waitFor(() => expect(q('.share-submit-result-modal')).not.toBeNull(), { timeout: 20_000 });
    expect(openAtConfirm).toEqual([false]);
    expect(cloud.uploads().size).toBe(1);
    backend.state.http = pass;
  });

  it('ends without a result when the confirm fails', async () => {
    const { dialogs } = await mountDialogs();
    cloud.failNext('POST', '/desktop/manager/skills-marketplace/confirm', 500);
    await fillShare(dialogs, 'weekly.zip', zipFile('weekly.zip').bytes);
    await submit();
    await vi.waitFor(() => expect(console.error).toHaveBeenCalledWith('上传成功确认接口失败:', expect.anything()));
    expect(calls('write_temp_file')).toEqual([]);
    expect(q('.share-submit-result-modal')).toBeNull();
  });

  it('still ends the share when the import into my skills fails', async () => {
    mock.handle('import_skills_from_zip', () => Promise.reject('zip 中未找到有效的技能'));
    const { dialogs } = await mountDialogs();
    await fillShare(dialogs, 'weekly.zip', zipFile('weekly.zip').bytes);
    await submit();
    await vi.waitFor(() => expect(q('.share-submit-result-modal')).not.toBeNull());
    expect(console.warn).toHaveBeenCalledWith('导入我的技能失败（不影响分享）:', 'zip 中未找到有效的技能');
    expect(textOf('.share-submit-result-modal .share-result-heading')).toBe('提交成功，上架审批中');
    expect(q('.share-submit-result-modal .share-code-text')).toBeNull();
  });
});

describe('quick share', () => {
  it('opens with the skill author and version, packs its folder and uploads the package', async () => {
    const zip = zipFile('tarnwick_check_evo-7f3a.zip');
    backend.state.skills.skillPacks['evo-7f3a'] = zip.path;
    const { dialogs } = await mountDialogs();
    dialogs.openQuickShare({ id: 'custom:evo-7f3a', name: 'weekly-digest', is_builtin: false, author: '阿周', version: '0.3.1' });
    await settle();
    expect((q('.skill-quick-share-modal .skill-share-author input') as HTMLInputElement).value).toBe('阿周');
    expect((q('.skill-quick-share-modal .skill-share-version input') as HTMLInputElement).value).toBe('0.3.1');
    expect(document.querySelector('.skill-quick-share-modal .skill-share-type .vexlo-radio-wrapper-checked')?.textContent).toContain('公共分享');

    q('.skill-quick-share-modal .skill-share-submit')!.click();
    await settle();
    expect(textOf('.skill-quick-share-modal .vexlo-form-item-error-tip')).toBe('请选择技能类型');
    q('.skill-quick-share-modal .skill-share-category .vexlo-select-selection')?.click();
    await vi.waitFor(() => expect(document.querySelector('.vexlo-select-item')).not.toBeNull());
    document.querySelector<HTMLElement>('.vexlo-select-item')!.click();
    await flushPromises();
    q('.skill-quick-share-modal .skill-share-submit')!.click();
    await settle();
    await vi.waitFor(() => expect(q('.share-submit-result-modal')).not.toBeNull());
    expect(calls('pack_skill_to_zip')).toEqual([{ name: 'evo-7f3a' }]);
    expect(Buffer.from(cloud.uploads().get('weekly-digest.zip')!)).toEqual(zip.bytes);
    expect(q('.skill-quick-share-modal')).toBeNull();
  });
});
