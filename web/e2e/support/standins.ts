// The stand-ins beside a real shell: the stand-in cloud on the port the build
// points at, the stand-in engine placed where the shell looks for its engine,
// and signing in on the sign-in page the way a user does.
import { chmodSync, copyFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { startCloud, type StandInCloud } from '../../../tools/cloud/cloud.mjs';
import { installRecordingHandler, type RecordingHandler } from './opener-recorder';
import { describePortHolders } from './processes';
import { shellBinary, startShell, type Shell, type ShellOptions } from './shell';
import { PATIENCE } from './wait';

const buildDir = dirname(dirname(shellBinary()));
/** The stand-in engine the build made. */
export const engineStandin = join(buildDir, 'tools', 'engine_standin');
// The address and key pair the build embedded in the front end (scripts/build).
const cloudPort = Number(process.env.TARNWICK_DEV_CLOUD_PORT ?? 18620);
const keyDir = join(buildDir, 'dev-cloud');

const sleep = (ms: number): Promise<void> => new Promise((r) => setTimeout(r, ms));

/** The stand-in cloud on the build's port; on a shared machine another test run may hold it for a while. */
export async function startCloudOnBuildPort(): Promise<StandInCloud> {
  for (let attempt = 0; ; attempt++) {
    try {
      return await startCloud({ port: cloudPort, keyDir, print: () => undefined });
    } catch (error) {
      if (!String(error).includes('EADDRINUSE') || attempt >= 150) {
        const holders = String(error).includes('EADDRINUSE') ? `; ${describePortHolders(cloudPort)}` : '';
        throw new Error(`the stand-in cloud needs port ${cloudPort}, which the build points at: ${String(error)}${holders}`, { cause: error });
      }
      await sleep(1000);
    }
  }
}

/** One request the stand-in engine received, as its `/__standin/requests` lists it. */
export interface EngineRequest {
  method: string;
  path: string;
  /** The query's fields, decoded; empty without a query. */
  query: Record<string, string>;
  /** Names in lower case. */
  headers: Record<string, string>;
  /** JSON when it parses, else text; null when empty. */
  body: unknown;
}

/** Every request the stand-in engine at `base` ("http://127.0.0.1:<port>") received so far, in order. */
export async function engineRequestsAt(base: string): Promise<EngineRequest[]> {
  return (await (await fetch(`${base}/__standin/requests`)).json()) as EngineRequest[];
}

/** Puts the stand-in engine where the shell starts its engine from; for `startShell`'s `prepare`. */
export function placeEngineStandin(binDir: string): void {
  copyFileSync(engineStandin, join(binDir, 'engine'));
  chmodSync(join(binDir, 'engine'), 0o755);
}

/** Clicks the first element matching `selector` once it exists. */
export async function clickWhenThere(shell: Shell, selector: string): Promise<void> {
  await shell.waitFor(`document.querySelector(${JSON.stringify(selector)}) !== null`, selector, PATIENCE);
  await shell.driver.executeSync(`document.querySelector(arguments[0]).click(); return null;`, [selector]);
}

/** Sets a text field's value by script (the driver client has no key input) and tells the page. */
export async function setFieldText(shell: Shell, selector: string, value: string): Promise<void> {
  await shell.waitFor(`document.querySelector(${JSON.stringify(selector)}) !== null`, selector, PATIENCE);
  await shell.driver.executeSync(
    `const input = document.querySelector(arguments[0]);
     input.value = arguments[1];
     input.dispatchEvent(new Event('input', { bubbles: true }));
     return null;`,
    [selector, value],
  );
}

/** Signs in on the sign-in page as a user does, with the code the stand-in issued. */
export async function signInInShell(shell: Shell, cloud: StandInCloud, phone = '13800138000'): Promise<void> {
  await shell.waitFor(`document.querySelector('.login-page') !== null`, 'the sign-in page', PATIENCE);
  await setFieldText(shell, '.login-phone input', phone);
  // A cloud that served an earlier sign-in still lists its code: only one issued after this send counts.
  const codesFor = () => cloud.codes().filter((c) => c.phone === phone);
  const issuedBefore = codesFor().length;
  await clickWhenThere(shell, '.login-send');
  let code: string | undefined;
  for (let i = 0; i < PATIENCE && !code; i++) {
    const codes = codesFor();
    code = codes.length > issuedBefore ? codes.at(-1)?.code : undefined;
    if (!code) await sleep(100);
  }
  if (!code) throw new Error('the stand-in cloud issued no SMS code');
  await setFieldText(shell, '.login-captcha input', code);
  await clickWhenThere(shell, '.login-agree-box');
  await clickWhenThere(shell, '.login-submit');
}

/** A shell signed in against the stand-in cloud, on its landing page. */
export interface SignedInShell {
  readonly shell: Shell;
  readonly cloud: StandInCloud;
  /** Links the desktop handed to its default handler, a recorder in the shell's home. */
  readonly links: RecordingHandler;
  /** Ends the shell and the cloud; the shell's home goes with it. */
  stop(): Promise<void>;
}

/**
 * Starts the shell with the stand-in engine as its engine and a recording default handler for
 * links, on the stand-in cloud of the build's port; signs in as a user does and waits for the
 * landing page. `options` go to `startShell` (its `prepare` runs after the engine is placed).
 */
export async function startSignedInShell(options: Pick<ShellOptions, 'env' | 'prepare'> = {}): Promise<SignedInShell> {
  const cloud = await startCloudOnBuildPort();
  let shell: Shell | undefined;
  let links: RecordingHandler | undefined;
  const stop = async (): Promise<void> => {
    await shell?.stop();
    await cloud.close();
  };
  try {
    shell = await startShell({
      env: options.env,
      prepare: (home, binDir) => {
        placeEngineStandin(binDir);
        const records = join(home.root, 'records');
        mkdirSync(records, { recursive: true });
        links = installRecordingHandler(home.configHome, home.dataHome, records);
        options.prepare?.(home, binDir);
      },
    });
    await signInInShell(shell, cloud);
    await shell.waitFor(`document.querySelector('.chat-input-page textarea') !== null`, 'the landing page after the sign-in');
    return { shell, cloud, links: links!, stop };
  } catch (error) {
    const output = shell ? `\n--- driver and shell output ---\n${shell.output().slice(-8000)}` : '';
    await stop();
    throw new Error(`${error instanceof Error ? error.message : String(error)}${output}`, { cause: error });
  }
}

/**
 * Creates the signed-in user's remote site named `name` through the cloud's own route, with the
 * token of the shell's latest cloud call, and sets it running; answers its id.
 */
export async function createRunningSite(cloud: StandInCloud, name: string): Promise<string> {
  let token: string | undefined;
  for (let i = 0; i < PATIENCE && !token; i++) {
    token = cloud
      .requests()
      .map((r) => [r.headers.authorization].flat()[0]?.replace(/^Bearer /, ''))
      .filter((t) => t?.startsWith('at-'))
      .at(-1);
    if (!token) await sleep(100);
  }
  if (!token) throw new Error('the shell made no signed-in cloud call');
  const created = await fetch(`${cloud.url}/desktop/manager/remotes`, {
    method: 'POST',
    headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
    body: JSON.stringify({ remoteName: name }),
  });
  if (created.status !== 200) throw new Error(`creating the site answered ${created.status}`);
  const site = cloud.remoteSites().find((s) => s.remoteName === name);
  if (!site) throw new Error(`the cloud holds no site named ${name}`);
  cloud.setRemoteSite(site.remoteId, { status: 'READY' });
  return site.remoteId;
}
