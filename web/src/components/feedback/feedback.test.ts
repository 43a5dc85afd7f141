// Both feedback dialogs against the stand-in cloud, with the clipboard and the files of the
// test back end; the engine's export answered by a scripted loopback server.
import { flushPromises, mount } from '@vue/test-utils';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createPinia, setActivePinia } from 'pinia';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { pdfDocument, pngImage } from '../../../test-support/fileFixtures';
import { signIn, startStandInCloud, testRouter, type StandInCloud } from '../../../test-support/standInCloud';
import { startTestServer, type TestServer } from '../../../test-support/testServer';
import { httpClient } from '../../api/httpClient';
import { forgetServerUrl } from '../../api/serverUrl';
import { installTestBackend, type TestBackend } from '../../ipc/testBackend';
import type { MockBridge } from '../../ipc/testing';
import kit, { $Message } from '../../kit';
import { useCompanionStore } from '../../stores/companion';
import { useConfigStore } from '../../stores/config';
import FeedbackDialog from './FeedbackDialog.vue';
import FeedbackModal from './FeedbackModal.vue';

let cloud: StandInCloud;
let engine: TestServer;
let mock: MockBridge;
let backend: TestBackend;
let folder: string;
let exportPath: string;

beforeAll(async () => {
  cloud = await startStandInCloud();
  folder = mkdtempSync(join(tmpdir(), 'feedback-'));
  exportPath = join(folder, 'session_1.json');
  writeFileSync(exportPath, '{"info":{}}');
  engine = await startTestServer({
    '/session/ses_broken/export': { status: 500, headers: { 'content-type': 'application/json' }, body: '{"message":"导出失败"}' },
    '*': { status: 200, headers: { 'content-type': 'application/json' }, body: JSON.stringify({ filename: 'session_1.json', filePath: exportPath }) },
  });
});
afterAll(async () => {
  await cloud.close();
  await engine.close();
  rmSync(folder, { recursive: true, force: true });
});

beforeEach(async () => {
  cloud.reset();
  forgetServerUrl();
  setActivePinia(createPinia());
  ({ mock, backend } = installTestBackend({ config: { deviceId: 'dev-1' }, serverUrl: engine.url }));
  for (const method of ['log', 'warn', 'error'] as const) vi.spyOn(console, method).mockImplementation(() => undefined);
  for (const kind of ['error', 'warning', 'success'] as const) vi.spyOn($Message, kind).mockImplementation(() => undefined as never);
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

const png = (name: string, bytes = pngImage()) => new File([bytes as BlobPart], name, { type: 'image/png' });
const textOf = (selector: string) => document.querySelector(selector)?.textContent ?? '';

async function openDialog() {
  const wrapper = mount(FeedbackDialog, { global: { plugins: [kit] }, attachTo: document.body });
  (wrapper.vm as unknown as { open: () => void }).open();
  await flushPromises();
  return wrapper;
}

function choose(files: File[]): void {
  const input = document.querySelector('.feedback-dialog .feedback-chooser') as HTMLInputElement;
  Object.defineProperty(input, 'files', { value: files, configurable: true });
  input.dispatchEvent(new Event('change'));
}

async function paste(): Promise<void> {
  const area = document.querySelector('.feedback-dialog .feedback-textarea') as HTMLTextAreaElement;
  area.dispatchEvent(new Event('paste', { bubbles: true, cancelable: true }));
  await vi.waitFor(async () => {
    await flushPromises();
    expect(backend.calls.some((c) => c.cmd.startsWith('plugin:clipboard|'))).toBe(true);
  });
  await flushPromises();
}

const shots = () => document.querySelectorAll('.feedback-dialog .feedback-shot').length;

describe('FeedbackDialog', () => {
  it.each<[string, File[], number, string[]]>([
    ['six PNG files attach five', Array.from({ length: 6 }, (_, i) => png(`s${i}.png`)), 5, ['最多只能上传5张图片']],
    ['a PNG over 5 MB is refused', [png('big.png', new Uint8Array(5 * 1024 * 1024 + 1))], 0, ['图片大小不能超过5MB']],
    ['a GIF is refused', [new File([new Uint8Array(10)], 'a.gif', { type: 'image/gif' })], 0, ['只支持PNG、JPG格式的图片']],
    ['JPEG and JPG pass', [new File([new Uint8Array(10)], 'a.jpg', { type: 'image/jpeg' }), new File([new Uint8Array(10)], 'b.jpg', { type: 'image/jpg' })], 2, []],
  ])('%s', async (_name, files, attached, errors) => {
    await openDialog();
    choose(files);
    await flushPromises();
    expect(shots()).toBe(attached);
    expect(vi.mocked($Message.error).mock.calls.map((call) => call[0])).toEqual(errors);
    expect((document.querySelector('.feedback-dialog .feedback-chooser') as HTMLInputElement).value).toBe('');
  });

  it.each<[string, (b: TestBackend) => void, number, string[], string]>([
    ['a copied PNG file', (b) => (b.state.clipboard.files = [join(folder, 'copied.png')]), 1, [], ''],
    ['a copied PDF file', (b) => (b.state.clipboard.files = [join(folder, 'copied.pdf')]), 0, ['只支持PNG、JPG格式的图片'], ''],
    ['an image', (b) => (b.state.clipboard.image = `data:image/png;base64,${Buffer.from(pngImage()).toString('base64')}`), 1, [], ''],
    ['a long text, appended uncut', (b) => (b.state.clipboard.text = '长'.repeat(900)), 0, [], '开头' + '长'.repeat(900)],
  ])('pastes %s', async (_name, stage, attached, errors, text) => {
    writeFileSync(join(folder, 'copied.png'), pngImage());
    writeFileSync(join(folder, 'copied.pdf'), pdfDocument(1));
    stage(backend);
    await openDialog();
    const area = document.querySelector('.feedback-dialog .feedback-textarea') as HTMLTextAreaElement;
    if (text) {
      area.value = '开头';
      area.dispatchEvent(new Event('input'));
    }
    await paste();
    expect(shots()).toBe(attached);
    expect(vi.mocked($Message.error).mock.calls.map((call) => call[0])).toEqual(errors);
    if (text) expect(area.value).toBe(text);
    if (attached) expect(document.querySelector('.feedback-dialog .feedback-shot img')?.getAttribute('alt')).toMatch(/^(copied\.png|图片_\d+\.png)$/);
  });

  it('sends nothing with a contact of blanks, and sends text and contact untrimmed', async () => {
    await openDialog();
    const area = document.querySelector('.feedback-dialog .feedback-textarea') as HTMLTextAreaElement;
    area.value = ' 卡住了 ';
    area.dispatchEvent(new Event('input'));
    const contact = document.querySelector('.feedback-dialog .feedback-contact input') as HTMLInputElement;
    contact.value = '   ';
    contact.dispatchEvent(new Event('input'));
    (document.querySelector('.feedback-dialog .feedback-submit') as HTMLElement).click();
    await flushPromises();
    expect($Message.warning).toHaveBeenCalledWith('请输入联系方式');
    expect(cloud.feedback()).toEqual([]);

    contact.value = ' 138 ';
    contact.dispatchEvent(new Event('input'));
    (document.querySelector('.feedback-dialog .feedback-submit') as HTMLElement).click();
    await vi.waitFor(() => expect(cloud.feedback()).toHaveLength(1));
    expect(cloud.feedback()[0]!.query).toEqual({ question: ' 卡住了 ', contactInfo: ' 138 ' });
    await vi.waitFor(() => expect($Message.success).toHaveBeenCalledWith('感谢您的反馈！'));
    expect(textOf('.feedback-dialog')).toBe('');
  });
});

describe('a refused submission', () => {
  // [dialog, its request, what is typed into it, the toast]
  it.each([
    ['FeedbackDialog', '/desktop/manager/feedback', '.feedback-dialog .feedback-textarea', '服务暂不可用'],
    ['FeedbackModal', '/desktop/manager/public/log-upload/link', '.feedback-modal textarea', '提交反馈失败，请稍后重试'],
  ])('%s keeps what was typed, stays open and says it failed', async (dialog, path, field, toast) => {
    cloud.failNext('POST', path, 500);
    if (dialog === 'FeedbackDialog') {
      await openDialog();
      const contact = document.querySelector('.feedback-dialog .feedback-contact input') as HTMLInputElement;
      contact.value = '138';
      contact.dispatchEvent(new Event('input'));
    } else {
      const wrapper = mount(FeedbackModal, { props: { sessionID: '' }, global: { plugins: [kit] }, attachTo: document.body });
      (wrapper.vm as unknown as { open: () => void }).open();
      await flushPromises();
    }
    const area = document.querySelector(field) as HTMLTextAreaElement;
    area.value = '一直转圈';
    area.dispatchEvent(new Event('input'));
    (document.querySelector(dialog === 'FeedbackDialog' ? '.feedback-dialog .feedback-submit' : '.feedback-modal .feedback-modal-submit') as HTMLElement).click();
    await vi.waitFor(() => expect(vi.mocked($Message.error).mock.calls.map((call) => call[0])).toContain(toast), { timeout: 20_000 });
    expect(cloud.requests().filter((r) => r.path === path)).toHaveLength(1);
    // The server's words, never the raw body of its answer.
    expect(vi.mocked($Message.error).mock.calls.map((call) => String(call[0]))).not.toContainEqual(expect.stringContaining('{'));
    expect($Message.success).not.toHaveBeenCalled();
    expect((document.querySelector(field) as HTMLTextAreaElement).value).toBe('一直转圈');
    expect(getComputedStyle(document.querySelector(field)!.closest('.vexlo-modal-wrap')!).display).not.toBe('none');
  });
});

async function complain(sessionID: string): Promise<void> {
  const wrapper = mount(FeedbackModal, { props: { sessionID }, global: { plugins: [kit] }, attachTo: document.body });
  (wrapper.vm as unknown as { open: () => void }).open();
  await flushPromises();
  const area = document.querySelector('.feedback-modal textarea') as HTMLTextAreaElement;
  area.value = '不对';
  area.dispatchEvent(new Event('input'));
  (document.querySelector('.feedback-modal .feedback-modal-submit') as HTMLElement).click();
  await vi.waitFor(() => expect($Message.success).toHaveBeenCalledWith('感谢您的反馈！'));
  await flushPromises();
}

const linkRequests = () => cloud.requests().filter((r) => r.path === '/desktop/manager/public/log-upload/link');
const reads = () => backend.calls.filter((c) => c.cmd === 'plugin:fs|read_file');

describe('FeedbackModal', () => {
  it('without a conversation sends empty names and uploads nothing', async () => {
    const before = engine.requests().length;
    await complain('');
    expect(linkRequests().map((r) => r.body)).toEqual([
      { deviceId: 'dev-1', fileName: '', sessionId: '', logType: 'session', question: '不对', contactInfo: '' },
    ]);
    expect(engine.requests().slice(before)).toEqual([]);
    expect(reads()).toEqual([]);
  });

  it('still sends the feedback when the export fails', async () => {
    await complain('ses_broken');
    expect(console.error).toHaveBeenCalledWith('会话导出失败:', expect.anything());
    expect(linkRequests().map((r) => (r.body as { sessionId: string; fileName: string })).map((b) => [b.sessionId, b.fileName])).toEqual([['ses_broken', '']]);
    expect(reads()).toEqual([]);
  });

  it('on a remote site exports there, and neither reads nor uploads a file here', async () => {
    useCompanionStore().setSiteType('rs-1', `${engine.url}/remote`);
    const before = engine.requests().length;
    await complain('ses/1');
    expect(engine.requests().slice(before).map((r) => `${r.method} ${new URL(r.url, engine.url).pathname}`)).toEqual(['GET /remote/session/ses%2F1/export']);
    expect(linkRequests().map((r) => (r.body as { fileName: string }).fileName)).toEqual(['session_1.json']);
    expect(console.log).toHaveBeenCalledWith('[后台任务] 远端站点的会话导出不在本机，跳过上传', { filename: 'session_1.json' });
    expect(reads()).toEqual([]);
    expect(cloud.uploads().size).toBe(0);
  });
});
