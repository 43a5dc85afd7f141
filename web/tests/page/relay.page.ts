// Debian's Chromium opens a page of a second local server that frames the relay's copy of the
// origin's "/framed" page: the frame loads although the origin forbids framing, and the
// WebSocket that the framed page opens through the relay echoes.
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium, type Chromium } from './harness/chromium';
import { LONG } from './harness/patience';
import { startRelayHost, startRelayOrigin, type Program } from '../../test-support/relayPrograms';

const token = 'browser-token-4d7e1a';
const deviceId = 'browser-device';

let origin: Program;
let relay: Program;
let server: Server;
let pageOrigin: string;
let browser: Chromium;

interface Posted {
  origin: string;
  data: unknown;
}

beforeAll(async () => {
  origin = await startRelayOrigin();
  relay = await startRelayHost(origin.value, token, deviceId);
  // Frames the page twice: through the relay, and straight from the origin, which forbids it.
  const page = `<!doctype html>
    <script>
      window.posted = [];
      addEventListener('message', (event) => window.posted.push({ origin: event.origin, data: event.data }));
    </script>
    <iframe id="relayed" src="${relay.value}/framed"></iframe>
    <iframe id="direct" src="${origin.value}/framed"></iframe>`;
  server = createServer((req, res) => {
    if (req.url === '/page.html') res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(page);
    else res.writeHead(404).end();
  });
  await new Promise<void>((listening) => server.listen(0, '127.0.0.1', listening));
  pageOrigin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  server?.closeAllConnections();
  await new Promise<void>((closed) => (server ? server.close(() => closed()) : closed()));
  await relay?.stop();
  await origin?.stop();
});

describe('relay in Chromium', () => {
  it('shows the framed page and bridges its WebSocket', async () => {
    const page = await browser.context.newPage();
    const response = await page.goto(`${pageOrigin}/page.html`);
    expect(response?.status()).toBe(200);

    await page.waitForFunction(
      (relayOrigin) => (window as unknown as { posted: Posted[] }).posted.some((p) => p.origin === relayOrigin),
      relay.value,
      LONG,
    );
    const relayed = page.frames().find((frame) => frame.url() === `${relay.value}/framed`);
    expect(relayed, 'the relayed frame').toBeDefined();
    expect(await relayed?.textContent('#state')).toBe('echo:hello through the relay');

    // The origin's own copy stays blocked, so the relay is what lets the frame load.
    const directFrame = await (await page.$('#direct'))?.contentFrame();
    await expect.poll(() => directFrame?.url(), LONG).toBe('chrome-error://chromewebdata/');
    const posted = await page.evaluate(() => (window as unknown as { posted: Posted[] }).posted);
    expect(posted).toEqual([{ origin: relay.value, data: 'echo:hello through the relay' }]);
    // Both cookies of the framed answer arrived, so the upgrade below had cookies to carry.
    const cookies = await browser.context.cookies(relay.value);
    expect(cookies.map((c) => `${c.name}=${c.value}`).sort()).toEqual(['first=1', 'second=2']);

    // The bridge reached the origin with the relay's credentials and nothing of the browser's.
    const records = (await (await fetch(`${origin.value}/ws-records`)).json()) as { headers: [string, string][] }[];
    expect(records).toHaveLength(1);
    const names = records[0]!.headers.map(([name]) => name.toLowerCase());
    const value = (name: string): string[] =>
      records[0]!.headers.filter(([n]) => n.toLowerCase() === name).map(([, v]) => v);
    expect(value('authorization')).toEqual([`Bearer ${token}`]);
    expect(value('device-id')).toEqual([deviceId]);
    for (const absent of ['cookie', 'origin', 'user-agent']) expect(names).not.toContain(absent);

    expect(relay.output()).not.toContain(token);
    await page.close();
  });
});
