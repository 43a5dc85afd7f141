// The stand-in cloud for Vitest: started in-process on port 0, with the front
// end's settings pointed at it, and a sign-in through its real routes.
import { createMemoryHistory, createRouter, type Router } from 'vue-router';
import { startCloud, type StandInCloud } from '../../tools/cloud/cloud.mjs';
import { buildSignInPayload, loginApi, requestCaptcha } from '../src/api/auth';
import { setActiveRouter } from '../src/router/navigation';
import { overrideSettings } from '../src/settings';
import { useAuthStore } from '../src/stores/auth';
import { useConfigStore } from '../src/stores/config';
import { encryptPhone } from '../src/utils/rsa';

export type { StandInCloud };

/** Starts a stand-in and points the cloud base URL and the phone key at it. */
export async function startStandInCloud(): Promise<StandInCloud> {
  const cloud = await startCloud({ print: () => undefined });
  overrideSettings({ cloudBaseUrl: cloud.url, phoneKeyPem: cloud.publicKeyPem });
  return cloud;
}

/** A router with the two routes the stores navigate to, made the active one. */
export async function testRouter(start = '/home'): Promise<Router> {
  const blank = { render: () => null };
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/home', name: 'home', component: blank },
      { path: '/login', name: 'login', component: blank },
      { path: '/setting/account', name: 'settingAccount', component: blank },
    ],
  });
  setActiveRouter(router);
  await router.push(start);
  return router;
}

/** Loads the configuration into the page's state as the page does at start (device id, service version). */
export async function loadPageConfig(): Promise<void> {
  await useConfigStore().loadConfig();
}

/** Signs in through the captcha and login routes and applies the answer to the auth store. */
export async function signIn(cloud: StandInCloud, phone = '13800138000'): Promise<void> {
  const payload = { ...(await buildSignInPayload()), phoneEnc: encryptPhone(phone) };
  await requestCaptcha(payload);
  const code = cloud.codes().filter((c) => c.phone === phone).at(-1)?.code ?? '';
  const answer = await loginApi({ ...payload, phoneEnc: encryptPhone(phone), captcha: code });
  await useAuthStore().handleAuthResponse(answer);
}
