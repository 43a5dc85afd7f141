// What the api layer tells the rest of the page. The clients know no toast, router or
// store: the application installs these hooks at start (see boot/apiWiring.ts), and a
// test installs its own to observe the clients.
import type { ApiError } from './httpClient';

/** What the clients need of the authentication state. */
export interface AuthHooks {
  token(): string | null;
  isRefreshing(): boolean;
  doRefreshToken(): Promise<void>;
  enterLoginState(error: ApiError, options: { redirect: boolean }): Promise<void>;
}

/** How the clients reach the user. */
export interface UiHooks {
  /** Shows a server's message as an error toast. */
  showError(content: string): void;
  /** Opens the sign-in page; used when ending the signed-in state failed. */
  openSignIn(): void;
}

let authHooks: AuthHooks | null = null;
let uiHooks: UiHooks | null = null;

/** Connects the clients to the authentication state; null disconnects them. */
export function setAuthHooks(hooks: AuthHooks | null): void {
  authHooks = hooks;
}

/** The installed authentication hooks, or null before the application installed them. */
export function installedAuthHooks(): AuthHooks | null {
  return authHooks;
}

/** Connects the clients to the user interface; null disconnects them. */
export function setUiHooks(hooks: UiHooks | null): void {
  uiHooks = hooks;
}

/** Shows `content` as an error toast, when a user interface is connected. */
export function reportError(content: string): void {
  uiHooks?.showError(content);
}

/** A 401 ends the signed-in state; when that fails, the sign-in page is opened all the same. */
export async function endSignInAfter401(expired: ApiError): Promise<void> {
  try {
    if (!authHooks) throw new Error('auth store unavailable');
    await authHooks.enterLoginState(expired, { redirect: true });
  } catch (error) {
    console.error('处理401认证失效失败:', error);
    uiHooks?.openSignIn();
  }
}
