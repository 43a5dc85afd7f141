// Which token and device id the engine's signed routes get: the signed-in token first,
// else the one stored with the configuration.
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installTestBackend } from '../ipc/testBackend';
import type { MockBridge } from '../ipc/testing';
import { useAuthStore } from '../stores/auth';
import { useConfigStore } from '../stores/config';
import { engineCredentials } from './engineCredentials';

let mock: MockBridge;
beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  setActivePinia(createPinia());
});
afterEach(() => {
  vi.restoreAllMocks();
  mock.uninstall();
});

describe('engineCredentials', () => {
  it.each<[string, { authToken: string | null; configToken: string | null; deviceId: string | null }, { token: unknown; deviceId: unknown }]>([
    ['the signed-in token', { authToken: 'auth-token', configToken: 'config-token', deviceId: 'dev-1' }, { token: 'auth-token', deviceId: 'dev-1' }],
    ['the stored token', { authToken: null, configToken: 'config-token', deviceId: 'dev-1' }, { token: 'config-token', deviceId: 'dev-1' }],
    ['no token or device', { authToken: null, configToken: null, deviceId: null }, { token: null, deviceId: null }],
  ])('give %s', async (_name, given, expected) => {
    ({ mock } = installTestBackend({ config: { deviceId: given.deviceId, token: given.configToken } }));
    await useConfigStore().loadConfig();
    useAuthStore().token = given.authToken;
    const { token, deviceId } = engineCredentials();
    expect({ token: token || null, deviceId: deviceId || null }).toEqual(expected);
  });
});
