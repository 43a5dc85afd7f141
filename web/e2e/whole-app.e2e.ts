// The whole application as a new user meets it, from a fresh home to a confirmed quit: the
// real shell with the stand-in engine and cloud, the real companion, the relay and the
// recording desktop peers, in phases that share one home. A failing phase stops the ones
// after it; what the run leaves for reading goes to build/test-artifacts/whole-app.
import { execFileSync, spawn } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, describe, expect, it } from 'vitest';
import {
  appFolders,
  artefacts,
  chooseInGtkDialog,
  click,
  closeCloudOf,
  groupMembers,
  isAlive,
  isViewable,
  IDLE,
  mainWindowOf,
  makeTempHome,
  pidsOfBinary,
  readTar,
  requestClose,
  sendPrompt,
  signInInShell,
  startApp,
  terminate,
  textOf,
  typeInto,
  until,
  webProcessesOf,
  type App,
  type EngineRequest,
  commandLineOf,
} from './support';

const LONG = 1200; // polls of 100 ms
const PHONE = '13800138000';
const VERSION = '1.5.0';
const ARTEFACTS = artefacts('whole-app');
// What an earlier run left there belongs to that run.
rmSync(ARTEFACTS, { recursive: true, force: true });
mkdirSync(ARTEFACTS, { recursive: true });
// Text updates far enough apart for a page that draws once per frame to show each.
const ENGINE_PACE = { STANDIN_ENGINE_TEXT_STEP_MS: '250' };

const home = makeTempHome('tarnwick-whole-app-', { separateConfigHome: true });
const folders = appFolders(home);
const configFile = join(folders.configDir, 'config.json');
const runStateFile = join(folders.configDir, 'run-state.json');
let app: App | undefined;
let broken = false;
// Web processes of a shell that was killed: they may outlive it for a moment.
const orphans: number[] = [];
// What the phases learn and later phases check against.
const seen = { companionPort: 0, relayBase: '', markers: [] as string[] };

const ANSWERS = `[...document.querySelectorAll('.turn-assistant .md-preview')].map((node) => node.textContent.trim())`;
const LAST_ANSWER = `(${ANSWERS}).at(-1) ?? ''`;

function running(): App {
  if (!app) throw new Error('the application is not running');
  return app;
}

function readJson<T>(path: string): T | undefined {
  try {
    return JSON.parse(readFileSync(path, 'utf8')) as T;
  } catch {
    return undefined;
  }
}

const today = (): string => {
  const now = new Date();
  const pad = (n: number): string => String(n).padStart(2, '0');
  return { local: `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`, utc: now.toISOString().slice(0, 10) }.local;
};

/** The shell's own daily log, "Tarnwick_<date>.log". */
function shellLog(): string {
  const name = readdirSync(folders.logDir).find((f) => f.startsWith('Tarnwick_') && f.endsWith('.log'));
  return name ? readFileSync(join(folders.logDir, name), 'utf8') : '';
}

/** Every file below `dir`, for leak searches (web caches included). */
function filesBelow(dir: string): string[] {
  const out: string[] = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) out.push(...filesBelow(path));
    else if (entry.isFile()) out.push(path);
  }
  return out;
}

function filesHolding(dir: string, secrets: string[]): string[] {
  const found: string[] = [];
  for (const file of filesBelow(dir)) {
    let bytes: Buffer;
    try {
      if (statSync(file).size > 64 * 1024 * 1024) continue;
      bytes = readFileSync(file);
    } catch {
      continue; // gone meanwhile
    }
    for (const secret of secrets) if (bytes.includes(secret)) found.push(`${file}: ${secret.slice(0, 6)}…`);
  }
  return found;
}

function issuedSecrets(): string[] {
  return running().cloud.issuedTokens().flatMap((pair) => [pair.access, pair.refresh]);
}

async function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return running().shell.driver.value<T>(`return await window.__TARNWICK_IPC__.invoke(args[0], args[1]);`, [cmd, args]);
}

async function engineRequests(path: string): Promise<EngineRequest[]> {
  return (await running().engineRequests()).filter((r) => r.path === path);
}

const mainWindow = (): string => mainWindowOf(running().shell);
const send = (text: string): Promise<void> => sendPrompt(running().shell, text, { attempts: LONG });

/** Runs the body of an async function in the browser tab's frame. */
async function inFrame<T>(script: string): Promise<T> {
  const { driver } = running().shell;
  await driver.switchToFrame(await driver.findElement('.browser-use-frame'));
  try {
    return await driver.value<T>(script);
  } finally {
    await driver.switchToFrame(null);
  }
}

/** Switches "Computer" on in the shown composer; answers the companion's port the engine was given. */
async function switchComputerOn(): Promise<number> {
  const { shell } = running();
  const before = pidsOfBinary(companionBinary()).length;
  await shell.driver.executeSync(`document.querySelector('.sub-agent-button').click(); return null;`);
  await click(shell, '.sub-agent-row[data-id="COMPUTER_OPERATION"] .vexlo-switch');
  await shell.waitFor(
    `document.querySelector('.sub-agent-row[data-id="COMPUTER_OPERATION"] .vexlo-switch-checked:not(.vexlo-switch-loading)') !== null`,
    'the Computer switch to settle on',
    LONG,
  );
  const setting = await until(async () => {
    const recorded = await engineRequests('/config/computer-operation');
    const patch = recorded.filter((r) => r.method === 'PATCH').at(-1);
    const body = patch?.body as { enabled?: boolean; companion_url?: string } | undefined;
    return body?.enabled ? body : undefined;
  }, 'the companion URL to reach the engine');
  await until(() => pidsOfBinary(companionBinary()).length > before || before > 0, 'the companion process');
  // Close the popover again.
  await shell.driver.executeSync(`document.querySelector('.sub-agent-button').click(); return null;`);
  return Number(/^http:\/\/127\.0\.0\.1:(\d+)\/$/.exec(setting.companion_url ?? '')?.[1]);
}

function companionBinary(): string {
  return join(running().shell.binary, '..', 'binaries', 'pellkin', 'pellkin');
}

/** The process group of `pid` (field 5 of /proc/<pid>/stat). */
function groupOf(pid: number): number {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[2]);
}

async function startAgain(): Promise<App> {
  app = await startApp({ home, relayOrigin: true, env: ENGINE_PACE });
  return app;
}

/** Keeps what a failed phase leaves: a screenshot, the home's logs, the shell's output, the records. */
async function keepArtefacts(name: string): Promise<void> {
  const slug = name.replace(/[^\w-]+/g, '_').slice(0, 60);
  try {
    // A driver that hangs on a gone shell gets a few seconds.
    const shot = app && (await Promise.race([app.shell.driver.screenshot(), new Promise<undefined>((r) => setTimeout(r, 5000, undefined))]));
    if (shot) writeFileSync(join(ARTEFACTS, `${slug}.png`), shot);
  } catch {
    // the shell may be gone
  }
  if (app) writeFileSync(join(ARTEFACTS, 'shell-output.txt'), app.shell.output());
  if (existsSync(folders.logDir)) cpSync(folders.logDir, join(ARTEFACTS, 'logs'), { recursive: true });
  const records = join(home.root, 'records');
  if (existsSync(records)) cpSync(records, join(ARTEFACTS, 'records'), { recursive: true });
  try {
    if (app) writeFileSync(join(ARTEFACTS, 'engine-requests.json'), JSON.stringify(await app.engineRequests(), null, 2));
    if (app) writeFileSync(join(ARTEFACTS, 'cloud-requests.json'), JSON.stringify(app.cloud.requests(), null, 2));
  } catch {
    // the engine may be gone
  }
}

afterEach(async (context) => {
  if (context.task.result?.state === 'fail') {
    broken = true;
    await keepArtefacts(context.task.name);
    console.error(`whole-app run failed; artefacts in ${ARTEFACTS}`);
  }
});

afterAll(async () => {
  await app?.stop();
  await terminate(orphans.splice(0));
  await closeCloudOf(home);
  await home.removeWhenIdle();
});

/** A phase runs only while every earlier one passed. */
function phase(name: string, body: () => Promise<void>): void {
  it(name, async (context) => {
    if (broken) context.skip();
    await body();
  });
}


describe.sequential('the whole application', () => {
  phase('1. first start with a fresh home stops on the sign-in page', async () => {
    app = await startApp({ home, relayOrigin: true, guideTour: true, env: ENGINE_PACE });
    const { shell } = app;
    await shell.waitFor(`document.querySelector('.login-page') !== null`, 'the sign-in page', LONG);

    // The setup hook's lines, in order, and neither child started there.
    const output = shell.output();
    const copied = output.indexOf('[skills] 复制 skills 目录到用户配置');
    const started = output.indexOf('[tarnwick] Tarnwick app 已启动');
    expect(copied).toBeGreaterThanOrEqual(0);
    expect(started).toBeGreaterThan(copied);
    const firstEngineLine = Math.min(
      ...['[engine stdout] ', '[engine stderr] '].map((tag) => output.indexOf(tag)).filter((i) => i >= 0),
    );
    expect(firstEngineLine).toBeGreaterThan(started);
    expect(pidsOfBinary(companionBinary())).toEqual([]);

    // The boot's seven steps reached the shell's daily log, in order.
    await until(() => shellLog().includes('步骤 7/7'), 'the seventh boot step in the log');
    const log = shellLog();
    const steps = [1, 2, 3, 4, 5, 6, 7].map((n) => log.indexOf(`步骤 ${n}/7`));
    expect(steps.every((at) => at >= 0)).toBe(true);
    expect([...steps].sort((a, b) => a - b)).toEqual(steps);
    expect(readdirSync(folders.logDir)).toContain(`Tarnwick_${today()}.log`);

    // The engine as the shell started it.
    const record = await until(() => app?.engineRecord(), 'the engine record');
    const port = record.argv[3];
    expect(record.argv.slice(1)).toEqual(['serve', '--port', port, '--print-logs']);
    expect(record.env).toEqual({ TARNWICK_CONFIG_PATH: join(folders.configDir, 'engine.json'), DISABLE_MODELS_FETCH: 'true' });
    expect(await invoke<string>('get_server_url')).toBe(`http://127.0.0.1:${port}`);
    expect((await engineRequests('/global/health')).some((r) => r.method === 'GET')).toBe(true);

    expect(readJson<{ deviceId?: string }>(configFile)?.deviceId).toMatch(/\S/);
    expect(readJson<{ status: string }>(runStateFile)?.status).toBe('running');
  });

  phase('2. signs in against the stand-in cloud, skips the tour, and keeps no plain token', async () => {
    const { shell, cloud } = running();
    await signInInShell(shell, cloud, PHONE);
    await shell.waitFor(`document.querySelector('.chat-input-page textarea') !== null`, 'the landing page', LONG);
    await until(() => shellLog().includes('Bootstrap 初始化完成'), 'the end of the boot');

    // The tour shows on the conversation page; "跳过引导" ends it and the flag is kept.
    await shell.waitFor(`document.querySelector('.tarnwick-guide-popover') !== null`, 'the guide tour', LONG);
    expect(await shell.driver.url()).toMatch(/#\/talk/);
    await shell.driver.executeSync(
      `[...document.querySelectorAll('.tarnwick-guide-popover .driver-popover-footer button')].find((b) => b.textContent.trim() === '跳过引导').click(); return null;`,
    );
    await shell.waitFor(`document.querySelector('.tarnwick-guide-popover') === null`, 'the tour to end', LONG);
    const flag = join(home.configHome, 'com.velbra.tarnwick-desktop', 'guide_flag.json');
    expect(await until(() => readJson<Record<string, boolean>>(flag), 'the tour flag')).toEqual({ [VERSION]: true });

    // The number arrived encrypted and was read by the stand-in; the tokens are stored, never in plain.
    expect(cloud.codes().map((c) => c.phone)).toContain(PHONE);
    const stored = readJson<{ token?: string; refreshToken?: string }>(configFile);
    expect(stored?.token).toMatch(/\S/);
    expect(stored?.refreshToken).toMatch(/\S/);
    const secrets = issuedSecrets();
    expect(secrets.length).toBeGreaterThanOrEqual(2);
    expect(filesHolding(home.root, secrets)).toEqual([]);

    // The event stream went with the access token and the device id.
    const stream = await until(async () => (await engineRequests('/global/event')).at(-1), 'the event stream');
    const access = cloud.issuedTokens().map((p) => p.access);
    const bearer = stream.headers.authorization ?? '';
    expect(access.map((t) => `Bearer ${t}`)).toContain(bearer);
    expect(stream.headers['device-id']).toBe(readJson<{ deviceId: string }>(configFile)?.deviceId);
  });

  phase('3. converses with the stand-in engine', async () => {
    const { shell } = running();
    const workspace = await invoke<{ workspace: string }>('get_config').then((c) => c.workspace);
    // Every text the newest answer shows, to see it grow.
    await shell.driver.executeSync(`
      window.__answerTexts = [];
      new MutationObserver(() => {
        const all = document.querySelectorAll('.turn-assistant .md-preview');
        const text = all.length ? all[all.length - 1].textContent.trim() : '';
        if (text && window.__answerTexts.at(-1) !== text) window.__answerTexts.push(text);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
      return null;`);
    // The stand-in holds the answer after each of its updates until it is let go: the page is
    // seen to show each one, however late it draws.
    await send('[held] 你好，工作台');
    const full = '收到：你好，工作台。这段回答分几次送出。';
    const steps: string[] = [];
    while (steps.at(-1) !== full) {
      const before = JSON.stringify(steps.at(-1) ?? '');
      const shown = await shell.waitFor<string>(`((text) => text !== '' && text !== ${before} && text)(${LAST_ANSWER})`, `update ${steps.length + 1} of the answer`, LONG);
      expect(full.startsWith(shown) && shown.length > (steps.at(-1)?.length ?? 0), `"${shown}" grows the answer`).toBe(true);
      steps.push(shown);
      if (shown !== full) await running().releaseEngine();
    }
    expect(steps).toHaveLength(4);
    await shell.waitFor(IDLE, 'the answer to end', LONG);
    const texts = await shell.driver.executeSync<string[]>('return window.__answerTexts;');
    expect(texts.filter((t) => steps.includes(t))).toEqual(steps);
    expect(texts.every((t) => full.startsWith(t))).toBe(true);
    const title = await shell.waitFor<string>(`${textOf('.nlm-session-active .nlm-session-name')}`, 'the conversation in the sidebar', LONG);
    const sessions = (await (await fetch(`${await invoke<string>('get_server_url')}/session`)).json()) as Array<{ directory: string; title: string }>;
    expect(sessions.length).toBeGreaterThan(0);
    expect(sessions.every((s) => s.directory.startsWith(workspace))).toBe(true);
    await until(
      () => running().notifications().find((n) => n.body === `任务【${title}】已处理完成`),
      'the completion notification',
    );

    await send('[tool] 跑个命令');
    await shell.waitFor(`document.querySelector('.bash-command')?.textContent === '$ echo hello'`, 'the terminal tab', LONG);
    await shell.waitFor(IDLE, 'the tool answer to end', LONG);

    await send('[permission] 整理');
    await shell.waitFor(`document.querySelector('.ask-modal .ask-once') !== null`, 'the permission dialog', LONG);
    expect(await shell.driver.executeSync(`return document.querySelector('.ask-modal .vexlo-modal-header-inner')?.textContent.trim();`)).toBe('确认此次操作');
    expect(await shell.driver.executeSync(`return [...document.querySelectorAll('.ask-modal .ask-pattern')].map((p) => p.textContent);`)).toEqual([
      expect.stringMatching(new RegExp(`^${workspace.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`)),
    ]);
    await click(shell, '.ask-modal .ask-once');
    await shell.waitFor(`(${ANSWERS}).includes('权限回复：once')`, 'the answer after the reply', LONG);

    await send('[question] 问我');
    await shell.waitFor(`document.querySelector('.question-form') !== null`, 'the question form', LONG);
    expect(await shell.driver.executeSync(`return document.querySelector('.talk-composer .input-area')?.offsetParent ?? null;`)).toBeNull();
    await shell.driver.executeSync(
      `[...document.querySelectorAll('.question-form .question-option')].find((o) => o.textContent.includes('中文')).click(); return null;`,
    );
    await shell.waitFor(`(${ANSWERS}).includes('回答：中文')`, 'the answer quoting the choice', LONG);

    await send('[slow] 慢慢说');
    await shell.waitFor(`document.querySelector('.input-area-stop') !== null && (${LAST_ANSWER}).includes('第 1 句')`, 'the slow answer', LONG);
    await click(shell, '.input-area-stop');
    await shell.waitFor(`(${textOf('.talk-paused')}) === '已暂停对话'`, 'the paused marker', LONG);
    await shell.waitFor(
      `[...document.querySelectorAll('.error-message')].some((e) => e.textContent.includes('Request was cancelled'))`,
      'the cancellation',
      LONG,
    );
    await send('继续');
    await shell.waitFor(`(${LAST_ANSWER}) === '收到：继续。这段回答分几次送出。'`, 'the next answer', LONG);
  });

  phase('4. the companion switched on takes the engine\'s action', async () => {
    const { shell } = running();
    const port = await switchComputerOn();
    seen.companionPort = port;
    expect(port).toBeGreaterThan(0);
    const program = companionBinary();
    expect(shell.output()).toContain(`[tarnwick] Starting pellkin on port ${port} from ${program}...`);
    const [pid] = pidsOfBinary(program);
    expect(groupOf(pid!)).toBe(pid);
    expect(commandLineOf(pid!).slice(1)).toEqual(['--host', '127.0.0.1', '--port', String(port)]);
    const companionLog = join(folders.logDir, `pellkin-${new Date().toISOString().slice(0, 10)}.log`);
    await until(() => existsSync(companionLog) && readFileSync(companionLog, 'utf8').length > 0, "the companion's log");

    // The page's own calls from tarnwick://app are admitted.
    const statuses = await shell.driver.value<number[]>(
      `return await Promise.all(['/health', '/api/permissions'].map(async (p) => (await fetch('http://127.0.0.1:' + args[0] + p)).status));`,
      [port],
    );
    expect(statuses).toEqual([200, 200]);
    const server = await invoke<string>('get_server_url');
    expect(await (await fetch(`${server}/config/computer-operation`)).json()).toEqual({
      enabled: true,
      companion_url: `http://127.0.0.1:${port}/`,
    });

    // The typical request: the engine moves the pointer through the companion.
    execFileSync('xdotool', ['mousemove', '5', '5']);
    // The card lists the operations while the call runs, and its output once it ends.
    await shell.driver.executeSync(`
      window.__operationSteps = [];
      new MutationObserver(() => {
        for (const step of document.querySelectorAll('.computer-operation-tool .operation-step')) {
          const text = step.textContent.trim();
          if (!window.__operationSteps.includes(text)) window.__operationSteps.push(text);
        }
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
      return null;`);
    // Held by the stand-in while the call runs, until the card has shown the operation.
    await send('[held] [computer 321 123]');
    await shell.waitFor(
      `[...document.querySelectorAll('.computer-operation-tool .operation-step')].some((step) => step.textContent.trim() === '✓ move_mouse')`,
      'the operation on the card while the call runs',
      LONG,
    );
    await until(async () => {
      await running().releaseEngine();
      return (await shell.driver.executeSync<boolean>(`return (${ANSWERS}).includes('鼠标已移到 (321, 123)。');`)) || undefined;
    }, 'the answer after the operation');
    expect(await shell.driver.executeSync('return window.__operationSteps;')).toEqual(['✓ move_mouse']);
    expect(await shell.driver.executeSync(`return ${textOf('.computer-operation-tool .tool-title, .computer-operation-tool')};`)).toContain('🖥️ 电脑操作');
    expect(await shell.driver.executeSync(`return ${textOf('.computer-operation-tool')};`)).toContain('move_mouse');
    const location = execFileSync('xdotool', ['getmouselocation', '--shell'], { encoding: 'utf8' });
    expect(location).toMatch(/^X=321$/m);
    expect(location).toMatch(/^Y=123$/m);

    const foreign = await fetch(`http://127.0.0.1:${port}/api/computer/action`, {
      method: 'POST',
      headers: { Origin: 'http://evil.example', 'content-type': 'application/json' },
      body: JSON.stringify({ action: 'move_mouse', coordinates: { x: 1, y: 1 } }),
    });
    expect(foreign.status).toBe(403);
    expect(await foreign.json()).toEqual({ detail: 'Origin not allowed' });
  });

  phase(
    '5. imports a skill from a zip',
    async () => {
      const { shell, cloud } = running();
      const zip = join(home.root, 'records', 'weekly-report.zip');
      const name = 'weekly-report';
      const text = `---\nname: ${name}\ndescription: 写周报\n---\n\n# 周报\n按模板整理本周工作。\n`;
      execFileSync('python3', ['-c', `import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\nz.writestr('${name}/SKILL.md', sys.argv[2])\nz.close()`, zip, text]);
      const refreshes = (await engineRequests('/skill/refresh')).length;
      const byText = (label: string): string =>
        `[...document.querySelectorAll('button, a, span, div, li')].find((e) => e.children.length === 0 && e.textContent.trim() === ${JSON.stringify(label)})`;
      const press = async (label: string): Promise<void> => {
        await shell.waitFor(`${byText(label)} !== undefined`, label, LONG);
        await shell.driver.executeSync(`const e = ${byText(label)}; setTimeout(() => e.click(), 0); return null;`);
      };
      await press('技能');
      await press('我的技能');
      await shell.waitFor(`document.querySelector('[data-sub-tab="imported"]') !== null`, '我创建的', LONG);
      await shell.driver.executeSync(`setTimeout(() => document.querySelector('[data-sub-tab="imported"]').click(), 0); return null;`);
      await press('导入技能');
      await press('附件上传');
      // The method only shows the drop area; a click on it opens the chooser.
      await shell.waitFor(`document.querySelector('.skill-add-modal .skill-add-upload') !== null`, 'the drop area', LONG);
      await shell.driver.executeSync(`const e = document.querySelector('.skill-add-modal .skill-add-upload'); setTimeout(() => e.click(), 0); return null;`);
      await chooseInGtkDialog(zip, { pid: shell.pid });
      await shell.waitFor(`document.querySelector('.skill-add-modal .skill-add-zip-path')?.textContent === ${JSON.stringify(zip)}`, 'the chosen zip', LONG);
      await press('确定');
      await shell.waitFor(`document.body.textContent.includes('成功导入 1 个技能')`, 'the import toast', LONG);
      await shell.waitFor(`document.body.textContent.includes(${JSON.stringify(name)})`, 'the imported card', LONG);
      const scan = await until(() => cloud.securityScans().at(-1), 'the security scan');
      expect(scan).toMatchObject({ size: readFileSync(zip).length });
      const skillDir = join(folders.skillsRoot, 'custom_skills', name);
      expect(readFileSync(join(skillDir, 'SKILL.md'), 'utf8')).toBe(text);
      expect(readFileSync(join(folders.skillsRoot, 'custom_skills', 'custom_skills_meta.json'), 'utf8')).toContain(name);
      await until(async () => (await engineRequests('/skill/refresh')).length === refreshes + 1, 'one skill refresh');
      // Back to the conversations through the rail, as a user goes on from here.
      await press('对话');
      await shell.waitFor(`document.querySelector('.chat-input-page textarea, .talk-composer textarea') !== null`, 'the conversations', LONG);
    },
  );

  phase('6. the relay shows a framed page from a local origin without the credentials', async () => {
    const { shell, origin, cloud } = running();
    const marker = join(home.root, 'records', 'framed-wrote.txt');
    await send(`[browser ${origin}/framed?x=1]`);
    await shell.waitFor(
      `[...document.querySelectorAll('.work-space-tab')].some((t) => t.textContent.trim() === '浏览器界面' && /active/.test(t.className))`,
      'the browser tab',
      LONG,
    );
    const announced = await until(() => /\[vnc_proxy\] 代理已启动: (http:\/\/127\.0\.0\.1:\d+)/.exec(shell.output())?.[1], 'the relay');
    seen.relayBase = announced;
    const src = await shell.waitFor<string>(`document.querySelector('.browser-use-frame')?.getAttribute('src') ?? ''`, 'the frame', LONG);
    expect(src).toBe(`${announced}/framed?x=1`);
    // The frame's document loaded, so the relay took the framing headers away.
    await until(() => inFrame<string>(`return document.getElementById('state')?.textContent ?? '';`).then((t) => t || undefined), 'the framed page');

    const echo = await until(
      () => inFrame<string | null>(
        `if (!window.__echo) { window.__echo = 'waiting'; fetch('/echo').then((r) => r.text()).then((t) => (window.__echo = t)); }
         return window.__echo === 'waiting' ? null : window.__echo;`,
      ).then((t) => t ?? undefined),
      'the echo through the relay',
    );
    const fields = (JSON.parse(echo) as { headers: [string, string][] }).headers.map(([n, v]) => [n.toLowerCase(), v]);
    // The relay sends "Bearer " alone; the origin's parser drops the trailing blank.
    expect(fields.filter(([n]) => n === 'authorization' || n === 'device-id')).toEqual([['authorization', 'Bearer']]);

    // A well-formed bridge message from inside the frame gets nothing and writes nothing.
    await inFrame(
      `window.__bridge = 'silent';
       const message = { cmd: 'plugin:fs|write_text_file', body: { path: ${JSON.stringify(marker)}, contents: 'framed' } };
       const handler = window.webkit?.messageHandlers?.ipc;
       if (handler) Promise.resolve(handler.postMessage(message)).then(() => (window.__bridge = 'answered'), () => (window.__bridge = 'refused'));
       window.__TARNWICK_IPC__?.invoke(message.cmd, message.body).then(() => (window.__bridge = 'answered'), () => (window.__bridge = 'refused'));
       document.dispatchEvent(new CustomEvent('tarnwick-ipc', { detail: message }));
       return null;`,
    );
    // The shell takes bridge messages one by one on its main thread, where it writes files and
    // hands over answers in the order it took the calls: a call of the top frame posted after the
    // frame's, once answered, shows that the frame's write and answer would have come first. The
    // frame's promise callbacks have run by its next animation frame.
    expect(await invoke<boolean>('plugin:fs|exists', { path: marker })).toBe(false);
    expect(await inFrame('await new Promise((done) => requestAnimationFrame(done)); return window.__bridge;')).toBe('silent');
    expect(existsSync(marker)).toBe(false);
    const access = cloud.issuedTokens().map((p) => p.access);
    const logs = readdirSync(folders.logDir).map((f) => readFileSync(join(folders.logDir, f), 'utf8')).join('\n');
    for (const token of access) {
      expect(shell.output().includes(token)).toBe(false);
      expect(logs.includes(token)).toBe(false);
    }
  });

  phase('7. an abnormal end, and the diagnostics archive without secrets', async () => {
    const first = running();
    const engine = first.engineRecord()!;
    const [companion] = pidsOfBinary(companionBinary());
    orphans.push(...webProcessesOf(first.shell));
    process.kill(first.shell.pid, 'SIGKILL');
    await until(() => groupMembers(engine.pgid).length === 0 && groupMembers(companion!).length === 0, 'both children to go');
    expect(readJson<{ status: string }>(runStateFile)?.status).toBe('running');
    await until(() => orphans.every((pid) => !isAlive(pid)), 'the web processes of the killed shell');
    await first.stop();
    app = undefined;

    const refreshesBefore = first.cloud.requests().filter((r) => r.path.endsWith('/auth/refresh')).length;
    const loginShown = (shellLog().match(/\[登录页\] 已注册退出确认监听器/g) ?? []).length;
    const { shell, cloud } = await startAgain();
    expect(await until(() => shell.output().includes('[skills] skills 和 cloud_market_skills.json 都已存在，跳过复制') || undefined, 'the skipped copy')).toBe(true);
    await shell.waitFor(`document.querySelector('.diagnostics-export-dialog .diagnostics-export') !== null`, '"检测到上次异常退出"', LONG);
    expect(cloud.requests().filter((r) => r.path.endsWith('/auth/refresh')).length).toBeGreaterThan(refreshesBefore);
    expect((shellLog().match(/\[登录页\] 已注册退出确认监听器/g) ?? []).length).toBe(loginShown);
    expect(await shell.driver.executeSync(`return document.querySelector('.login-page') === null;`)).toBe(true);

    // The dialog first, then a new companion on a fresh port.
    await typeInto(shell, '.diagnostics-contact input', 'qa@example.com');
    await click(shell, '.diagnostics-export');
    await shell.waitFor(`[...document.querySelectorAll('.vexlo-message-content')].some((m) => m.textContent.includes('诊断包已导出'))`, 'the export toast', LONG);
    const reveal = await until(() => running().reveals().at(-1), 'the reveal');
    const diagnostics = join(folders.workspace, 'diagnostics');
    const archiveName = await until(() => readdirSync(diagnostics).find((f) => new RegExp(`^ystrel-diagnostics-${VERSION.replace(/\./g, '\\.')}-\\d+\\.tar$`).test(f)), 'the archive');
    expect(reveal.join(' ')).toContain(diagnostics);
    const archive = join(diagnostics, archiveName);
    const { entries, endsWithZeroBlocks } = readTar(archive);
    expect(entries.slice(0, 4).map((e) => e.name)).toEqual(['config.json', 'engine.json', 'run-state.json', 'panic-report.txt']);
    const logs = entries.slice(4).map((e) => e.name);
    expect(logs.every((n) => n.startsWith('logs/'))).toBe(true);
    expect(logs.some((n) => /^logs\/engine-/.test(n))).toBe(true);
    expect(logs.some((n) => /^logs\/pellkin-/.test(n))).toBe(true);
    expect(logs.some((n) => /wick/.test(n))).toBe(true);
    expect(endsWithZeroBlocks).toBe(true);
    const exportedConfig = JSON.parse(entries[0]!.data.toString('utf8')) as Record<string, unknown>;
    const storedConfig = readJson<Record<string, unknown>>(configFile)!;
    expect(exportedConfig).toMatchObject({ token: null, refreshToken: null, systemFingerprint: null, deviceId: storedConfig.deviceId });
    expect(Object.keys(exportedConfig).sort()).toEqual(Object.keys(storedConfig).sort());
    const secrets = [...issuedSecrets(), ...['token', 'refreshToken', 'systemFingerprint'].map((k) => storedConfig[k]).filter((v): v is string => typeof v === 'string' && v.length > 0)];
    const bytes = readFileSync(archive);
    expect(secrets.filter((s) => bytes.includes(s))).toEqual([]);

    // The export holds both buttons until its reveal and its record's clearing are done; a click
    // before then does nothing, for a user as for the test.
    await shell.waitFor(`document.querySelector('.diagnostics-upload:not([disabled]):not([aria-busy])') !== null`, 'the upload button to take clicks', LONG);
    await click(shell, '.diagnostics-upload');
    await shell.waitFor(`[...document.querySelectorAll('.vexlo-message-content')].some((m) => m.textContent.includes('日志上传成功'))`, 'the upload toast', LONG);
    const uploaded = [...cloud.uploads().values()].find((u) => Buffer.from(u).equals(bytes));
    expect(uploaded, 'the archive bytes at the upload target').toBeDefined();
    // The stand-in's link carries "?X-Expires=900&X-Signature=sig-…": no part of it reaches the log.
    const log = shellLog();
    expect(log).not.toMatch(/X-Expires|X-Signature|sig-[\w-]{8}/);

    // Close the dialog if it stayed, then Computer again: a fresh companion on a fresh port.
    await shell.driver.executeSync(`document.querySelector('.diagnostics-export-dialog .diagnostics-cancel')?.click(); return null;`);
    await shell.waitFor(`document.querySelector('.chat-input-page textarea, .talk-composer textarea') !== null`, 'the landing page', LONG);
    const port = await switchComputerOn();
    expect(port).toBeGreaterThan(0);
    expect(port).not.toBe(seen.companionPort);
  });

  phase('8. a second launch hands over to the running one', async () => {
    const { shell, home: h } = running();
    const window = mainWindow();
    requestClose(window);
    await until(() => !isViewable(window), 'the window to hide');
    expect(isAlive(shell.pid)).toBe(true);
    const engines = pidsOfBinary(join(shell.binary, '..', 'engine')).length;
    const companions = pidsOfBinary(companionBinary()).length;
    const configBytes = readFileSync(configFile);
    const configTime = statSync(configFile).mtimeMs;
    const logFiles = readdirSync(folders.logDir).sort();

    const env = { ...process.env, ...h.env, PATH: process.env.PATH ?? '/usr/bin:/bin' };
    const second = spawn(shell.binary, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    const code = await new Promise<number | null>((done) => second.on('exit', (c) => done(c)));
    expect(code).toBe(0);
    await until(() => shell.output().includes('已经有实例在运行，激活现有窗口') || undefined, 'the hand-over line');
    await until(() => isViewable(window), 'the window to come back');
    expect(pidsOfBinary(join(shell.binary, '..', 'engine'))).toHaveLength(engines);
    expect(pidsOfBinary(companionBinary())).toHaveLength(companions);
    expect(readFileSync(configFile).equals(configBytes)).toBe(true);
    expect(statSync(configFile).mtimeMs).toBe(configTime);
    expect(readdirSync(folders.logDir).sort()).toEqual(logFiles);
  });

  phase('9. quits with confirmation, and the next start finds a clean end', async () => {
    const first = running();
    const { shell } = first;
    const emit = (payload: string) =>
      shell.driver.value(`await window.__TARNWICK_IPC__.invoke('plugin:event|emit_to', { target: 'main', event: 'app-quit-requested', payload: args[0] }); return null;`, [payload]);
    // A delivered event reaches every listener of it in one go, so a listener of the test's own
    // sees when the page has handled a window close; a dialog it opened would be in the document
    // after the render that follows (a tick) and an animation frame.
    const closed = await shell.driver.value<{ payload: unknown; dialog: boolean }>(
      `let heard;
       const delivered = new Promise((resolve) => (heard = resolve));
       const unlisten = await window.__TARNWICK_IPC__.listen('app-quit-requested', (event) => heard(event.payload));
       try {
         await window.__TARNWICK_IPC__.invoke('plugin:event|emit_to', { target: 'main', event: 'app-quit-requested', payload: 'window-close' });
         const payload = await delivered;
         await new Promise((done) => setTimeout(done, 0));
         await new Promise((done) => requestAnimationFrame(done));
         return { payload, dialog: document.querySelector('.confirm-exit-title') !== null };
       } finally {
         await unlisten();
       }`,
    );
    expect(closed).toEqual({ payload: 'window-close', dialog: false });
    await emit('quit-requested');
    expect(await shell.waitFor(textOf('.confirm-exit-title'), 'the quit dialog', LONG)).toBe('确定要退出Tarnwick吗？');
    await click(shell, '.confirm-exit-cancel');
    await shell.waitFor(`document.querySelector('.confirm-exit-title') === null || document.querySelector('.confirm-exit-title').offsetParent === null`, 'the dialog to close', LONG);
    expect(isAlive(shell.pid)).toBe(true);

    const engine = first.engineRecord()!;
    const [companion] = pidsOfBinary(companionBinary());
    const helpers = webProcessesOf(shell);
    await emit('quit-requested');
    await shell.waitFor(`document.querySelector('.confirm-exit-confirm')?.offsetParent != null`, 'the quit dialog again', LONG);
    await click(shell, '.confirm-exit-confirm', { endsProgram: true });
    await until(() => !isAlive(shell.pid), 'the shell to end');
    const output = shell.output();
    const killCompanion = output.lastIndexOf('[tarnwick] Killing pellkin process...');
    const killEngine = output.lastIndexOf('[tarnwick] Killing engine sidecar...');
    expect(killCompanion).toBeGreaterThanOrEqual(0);
    expect(killEngine).toBeGreaterThan(killCompanion);
    await until(() => groupMembers(engine.pgid).length === 0 && groupMembers(companion!).length === 0, 'both child groups to end');
    expect(readJson<{ status: string; exitedAt?: number }>(runStateFile)).toMatchObject({ status: 'clean', exitedAt: expect.any(Number) });
    orphans.push(...helpers);
    await first.stop();
    app = undefined;

    const refreshesBefore = first.cloud.requests().filter((r) => r.path.endsWith('/auth/refresh')).length;
    const last = await startAgain();
    await last.shell.waitFor(`document.querySelector('.chat-input-page textarea') !== null`, 'the landing page', LONG);
    expect(last.cloud.requests().filter((r) => r.path.endsWith('/auth/refresh')).length).toBeGreaterThan(refreshesBefore);
    expect((await invoke<{ lastRunAbnormal: boolean }>('get_diagnostics_status')).lastRunAbnormal).toBe(false);
    expect(await last.shell.driver.executeSync(`return document.querySelector('.diagnostics-export-dialog .diagnostics-export') === null;`)).toBe(true);
    const lastPid = last.shell.pid;
    await last.shell.driver.executeSync(`setTimeout(() => window.__TARNWICK_IPC__.invoke('exit_app', {}), 0); return null;`).catch(() => undefined);
    await until(() => !isAlive(lastPid), 'exit_app to end the shell');
  });
});
