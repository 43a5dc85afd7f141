// The tour's mark in guide_flag.json, through the file facility as the shell
// answers it (an in-memory tree with the shell's texts), and its end when a
// target is missing: off the queue, the next popup shown, the mark written.
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeFs, installMockBridge, type FakeFs, type MockBridge } from '../ipc/testing';
import { POPUPS, usePopupQueueStore } from '../stores/popupQueue';
import { abandonGuideTourWait, isGuideShown, markGuideShown, runGuideTrigger } from './useGuideTour';

const FOLDER = '/home/u/.config/com.velbra.tarnwick-desktop';
const FLAG = `${FOLDER}/guide_flag.json`;

let mock: MockBridge;
let files: FakeFs;
let errors: string[];

beforeEach(() => {
  setActivePinia(createPinia());
  mock = installMockBridge();
  files = fakeFs(mock);
  mock.handle('get_app_data_dir', () => FOLDER);
  errors = [];
  vi.spyOn(console, 'error').mockImplementation((...args: unknown[]) => void errors.push(String(args[0])));
  vi.spyOn(console, 'warn').mockImplementation((...args: unknown[]) => void errors.push(String(args[0])));
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
  mock.uninstall();
});

describe('guide flag', () => {
  it.each([
    ['no file', undefined, false],
    ['only 1.4.0', '{"1.4.0":true}', false],
    ['the text "true"', '{"1.5.0":"true"}', false],
    ['malformed JSON', '{"1.5.0":tru', false],
    ['a JSON array', '[{"1.5.0":true}]', false],
    ['the boolean', '{"1.5.0":true}', true],
  ])('%s: shown %s', async (_name, text, shown) => {
    if (text !== undefined) files.file(FLAG, text);
    expect(await isGuideShown()).toBe(shown);
  });

  it('writes compact, keeping the other keys and creating the folder', async () => {
    files.file(FLAG, '{\n  "1.4.0": true,\n  "1.5.0": "true"\n}');
    await markGuideShown();
    expect(files.text(FLAG)).toBe('{"1.4.0":true,"1.5.0":true}');

    files.nodes.delete(FLAG);
    files.nodes.delete(FOLDER);
    await markGuideShown();
    expect(files.text(FLAG)).toBe('{"1.5.0":true}');
  });

  it('queues the tour on the conversation page only, once', async () => {
    const queue = usePopupQueueStore();
    queue.enqueue({ id: 'busy', priority: 'critical', show: () => undefined });
    await runGuideTrigger(() => 'schedule');
    expect(queue.isInQueue(POPUPS.guideTour.id)).toBe(false);
    await runGuideTrigger(() => 'talk');
    await runGuideTrigger(() => 'talk');
    expect(queue.queue.map((e) => e.id)).toEqual(['busy', 'guide-tour']);

    files.file(FLAG, '{"1.5.0":true}');
    queue.dequeue(POPUPS.guideTour.id);
    await runGuideTrigger(() => 'talk');
    expect(queue.isInQueue(POPUPS.guideTour.id)).toBe(false);
  });

  it.each([
    ['the folder query', 'get_app_data_dir', '[GuideTour] markGuideShown failed:'],
    ['the folder creation', 'plugin:fs|mkdir', '[GuideTour] markGuideShown failed:'],
    ['the write', 'plugin:fs|write_text_file', '[GuideTour] 写入引导标记失败:'],
  ])('a failure of %s is only logged, and the queue moves on to the next popup', async (_name, cmd, logged) => {
    vi.useFakeTimers();
    mock.handle(cmd, () => {
      throw `failed to ${cmd}: Permission denied`;
    });
    const queue = usePopupQueueStore();
    await runGuideTrigger(() => 'talk');
    const next = vi.fn();
    queue.enqueue({ ...POPUPS.diagnosticsDialog, show: next });
    expect(queue.currentActiveId).toBe('guide-tour');

    // No target is on the page: thirty checks, then the tour ends as skipped.
    await vi.advanceTimersByTimeAsync(3000);
    expect(errors).toEqual(['[GuideTour] 目标元素未找到，跳过引导', logged]);
    expect(queue.currentActiveId).toBe('diagnostics-dialog');
    expect(next).toHaveBeenCalledOnce();
    expect(files.text(FLAG)).toBeUndefined();
  });

  it('a wait for the targets that the home shell leaves behind ends as skipped: not shown, and marked', async () => {
    vi.useFakeTimers();
    const queue = usePopupQueueStore();
    await runGuideTrigger(() => 'talk');
    expect(queue.currentActiveId).toBe('guide-tour');
    abandonGuideTourWait();
    await vi.advanceTimersByTimeAsync(100);
    expect(errors).toEqual(['[GuideTour] 目标元素未找到，跳过引导']);
    expect(queue.isInQueue(POPUPS.guideTour.id)).toBe(false);
    expect(files.text(FLAG)).toBe('{"1.5.0":true}');
    expect(document.querySelector('.tarnwick-guide-popover')).toBeNull();
  });
});
