// The "Computer" entry's switch as the composer runs it: the shell's start_pellkin,
// the companion's two checks and the engine's setting, scripted; time is fake.
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { pellkinApi, type PermissionReport } from '../api/pellkinApi';
import { installTestBackend, type ScriptedAnswer, type TestBackend } from '../ipc/testBackend';
import type { MockBridge } from '../ipc/testing';
import { $Message } from '../kit/message';
import { computerEntry } from '../components/input/subAgents';
import { useSubAgentList } from './useSubAgentList';

const MAC = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_4) AppleWebKit/605.1.15 (KHTML, like Gecko)';
const LINUX = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)';
const PORT = 4777;

const granted: PermissionReport = { platform: 'linux', accessibility: true, screen_recording: true, messages: [] };
const refused: PermissionReport = { platform: 'darwin', accessibility: false, screen_recording: false, messages: ['a', 'b'] };

let backend: TestBackend;
let mock: MockBridge;
let patches: unknown[];
let patchAnswer: ScriptedAnswer;
let toasts: string[];

beforeEach(() => {
  vi.useFakeTimers();
  setActivePinia(createPinia());
  patches = [];
  toasts = [];
  patchAnswer = { status: 200, headers: { 'content-type': 'application/json' }, body: '{"enabled":true}' };
  ({ backend, mock } = installTestBackend({
    handlers: { start_pellkin: () => PORT },
    http: (request) => {
      if (request.method === 'PATCH' && request.url.endsWith('/config/computer-operation')) {
        patches.push(JSON.parse(new TextDecoder().decode(request.body)));
        return patchAnswer;
      }
      return { status: 404, body: '{"message":"no route"}', headers: { 'content-type': 'application/json' } };
    },
  }));
  vi.spyOn($Message, 'error').mockImplementation((options) => {
    const { content, duration } = typeof options === 'string' ? { content: options, duration: undefined } : options;
    toasts.push(`${content} (${duration}s)`);
    return () => undefined;
  });
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(LINUX);
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  mock.uninstall();
});

interface Row {
  name: string;
  agent?: string;
  start?: () => unknown;
  health?: Array<boolean | 'hang'>;
  reports?: Array<PermissionReport | null>;
  /** The dialog's answer, when it is expected to be shown. */
  dialog?: boolean;
  patch?: ScriptedAnswer;
  /** Fake time the switch takes at least. */
  takes?: number;
  open: boolean;
  patches: unknown[];
  toasts: string[];
  failure?: { kind: string; message: string } | null;
}

const ON = { enabled: true, companion_url: `http://127.0.0.1:${PORT}/` };
const TIMEOUT_FAILURE = { kind: 'pellkin_start_failed', message: 'pellkin health check 超时（120s）' };

const rows: Row[] = [
  {
    name: 'start refused with a text: the mark carries it',
    start: () => Promise.reject('Pellkin binary not found'),
    open: false,
    patches: [],
    toasts: ['启动 Computer Operation 失败，请检查日志 (3s)'],
    failure: { kind: 'pellkin_start_failed', message: 'Pellkin binary not found' },
  },
  {
    name: 'start refused with an error object: the mark carries its message',
    start: () => Promise.reject(new Error('Failed to spawn pellkin: EACCES')),
    open: false,
    patches: [],
    toasts: ['启动 Computer Operation 失败，请检查日志 (3s)'],
    failure: { kind: 'pellkin_start_failed', message: 'Failed to spawn pellkin: EACCES' },
  },
  {
    name: 'healthy on the third check: an earlier failure is cleared and the engine gets the address with its "/"',
    health: [false, false, true],
    takes: 2000,
    open: true,
    patches: [ON],
    toasts: [],
    failure: null,
  },
  {
    name: 'never healthy: the timeout is marked and shown at 120 s',
    health: [false],
    takes: 120_000,
    open: false,
    patches: [],
    toasts: ['Pellkin 启动超时（120秒），请检查日志 (3s)'],
    failure: TIMEOUT_FAILURE,
  },
  {
    name: 'a check that never answers still ends at 120 s',
    health: ['hang'],
    takes: 120_000,
    open: false,
    patches: [],
    toasts: ['Pellkin 启动超时（120秒），请检查日志 (3s)'],
    failure: TIMEOUT_FAILURE,
  },
  {
    name: 'no permission report',
    reports: [null],
    open: false,
    patches: [],
    toasts: ['无法获取 Pellkin 权限状态 (3s)'],
  },
  { name: 'macOS, both refused, "稍后"', agent: MAC, reports: [refused], dialog: false, open: false, patches: [], toasts: [] },
  {
    name: 'macOS, retried and still refused: off without a toast',
    agent: MAC,
    reports: [refused, { ...refused, accessibility: true }],
    dialog: true,
    open: false,
    patches: [],
    toasts: [],
  },
  { name: 'macOS, retried and granted', agent: MAC, reports: [refused, granted], dialog: true, open: true, patches: [ON], toasts: [] },
  { name: 'not macOS: the flags are not looked at', reports: [refused], open: true, patches: [ON], toasts: [] },
  {
    name: 'the engine refuses the setting',
    patch: { status: 500, headers: { 'content-type': 'application/json' }, body: '{"message":"busy"}' },
    open: false,
    patches: [ON],
    toasts: ['更新配置失败 (3s)'],
  },
];

describe('switching Computer on', () => {
  it.each(rows.map((row) => [row.name, row] as const))('%s', async (_name, row) => {
    if (row.agent) vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(row.agent);
    if (row.start) backend.handle('start_pellkin', row.start);
    if (row.patch) patchAnswer = row.patch;
    backend.state.startupFailure = { kind: 'pellkin_start_failed', at: 1, message: 'earlier' };
    const health = [...(row.health ?? [true])];
    vi.spyOn(pellkinApi, 'checkHealth').mockImplementation(() => {
      const next = health.length > 1 ? health.shift()! : health[0]!;
      return next === 'hang' ? new Promise<boolean>(() => undefined) : Promise.resolve(next);
    });
    const reports = [...(row.reports ?? [granted])];
    vi.spyOn(pellkinApi, 'checkPermissions').mockImplementation(async () => (reports.length > 1 ? reports.shift()! : reports[0]!));

    const agents = useSubAgentList(() => ({ remote: false, remoteUrl: '' }));
    const entry = computerEntry({ enabled: false });
    agents.list.value = [entry];
    const started = Date.now();
    let done = false;
    const switching = agents.onSwitchChange(entry, true).then(() => (done = true));
    expect(agents.list.value[0]).toMatchObject({ isOpen: true, isLoading: true });

    if (row.takes) {
      await vi.advanceTimersByTimeAsync(row.takes - 1);
      expect(done).toBe(false);
    }
    if (row.dialog !== undefined) {
      await vi.waitFor(() => expect(agents.permissionDialog.visible).toBe(true));
      expect(agents.permissionDialog.missing).toEqual(['辅助功能', '屏幕录制']);
      agents.answerPermissionDialog(row.dialog);
    }
    await vi.advanceTimersByTimeAsync(1);
    await switching;

    expect(Date.now() - started).toBeGreaterThanOrEqual(row.takes ?? 0);
    expect(agents.list.value[0]).toMatchObject({ isOpen: row.open, isLoading: false });
    expect(patches).toEqual(row.patches);
    expect(toasts).toEqual(row.toasts);
    if (row.dialog === undefined) expect(agents.permissionDialog.visible).toBe(false);
    if (row.failure !== undefined) {
      expect(backend.state.startupFailure === null ? null : { kind: backend.state.startupFailure.kind, message: backend.state.startupFailure.message }).toEqual(
        row.failure,
      );
    }
  });
});

describe('switching Computer off', () => {
  it('tells the engine "enabled" false only and leaves the companion alone', async () => {
    const agents = useSubAgentList(() => ({ remote: false, remoteUrl: '' }));
    const entry = computerEntry({ enabled: true });
    agents.list.value = [entry];
    await agents.onSwitchChange(entry, false);
    expect(patches).toEqual([{ enabled: false }]);
    expect(agents.list.value[0]).toMatchObject({ isOpen: false, isLoading: false });
    expect(backend.commandNames()).not.toContain('start_pellkin');
  });

  it('puts the entry back on when the engine refuses', async () => {
    patchAnswer = { status: 500, headers: { 'content-type': 'application/json' }, body: '{"message":"busy"}' };
    const agents = useSubAgentList(() => ({ remote: false, remoteUrl: '' }));
    const entry = computerEntry({ enabled: true });
    agents.list.value = [entry];
    await agents.onSwitchChange(entry, false);
    expect(agents.list.value[0]).toMatchObject({ isOpen: true, isLoading: false });
    expect(toasts).toEqual(['更新子代理状态失败 (3s)']);
  });
});
