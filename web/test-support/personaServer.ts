// A loopback server answering the persona routes of the local engine ("/avatar") and of a
// remote site ("/site/avatar"), and the page state the persona tests start from: the engine at
// that server, a fresh store set and a cloud token.
import { createPinia, setActivePinia } from 'pinia';
import { afterAll, afterEach, beforeAll, beforeEach, vi } from 'vitest';
import { httpClient } from '../src/api/httpClient';
import { forgetServerUrl } from '../src/api/serverUrl';
import { installTestBackend } from '../src/ipc/testBackend';
import type { MockBridge } from '../src/ipc/testing';
import { startTestServer, type TestServer } from './testServer';

/** The one persona every list answers. */
export const PERSONA_RECORD = JSON.stringify({ id: 'avt_1', displayName: '研究员', briefIntro: '查资料', isPinned: true });

export interface PersonaServer {
  server: TestServer;
  /** The remote site's base URL on the server. */
  remote: string;
}

/** Registers the hooks of a persona test file; the returned object is filled once the server runs. */
export function usePersonaServer(): PersonaServer {
  const json = (body: string) => ({ status: 200, headers: { 'content-type': 'application/json' }, body });
  const context = {} as PersonaServer;
  let mock: MockBridge;
  beforeAll(async () => {
    context.server = await startTestServer({
      'GET /avatar': json(`[${PERSONA_RECORD}]`),
      'GET /site/avatar': json(`[${PERSONA_RECORD}]`),
      '/broken/avatar': { status: 500, headers: { 'content-type': 'application/json' }, body: '{"message":"down"}' },
      '*': json(PERSONA_RECORD),
    });
    context.remote = `${context.server.url}/site`;
  });
  afterAll(() => context.server.close());
  beforeEach(() => {
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    forgetServerUrl();
    setActivePinia(createPinia());
    ({ mock } = installTestBackend({ serverUrl: context.server.url, config: { deviceId: 'dev-1' } }));
    httpClient.setDefaultHeader('Authorization', 'Bearer cloud-token');
  });
  afterEach(() => {
    vi.restoreAllMocks();
    mock.uninstall();
    httpClient.removeDefaultHeader('Authorization');
  });
  return context;
}
