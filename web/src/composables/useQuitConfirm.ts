// The confirm-exit flow: the page is asked to quit through "app-quit-requested",
// and a decider chooses between quitting at once, asking, or ignoring it.
import { ref } from 'vue';
import { appApi } from '../api/app';
import { listen, type UnlistenFn } from '../ipc';

export type QuitDecision = 'quit' | 'confirm' | 'ignore';
export type QuitDecider = (payload: string) => QuitDecision | string;

export const QUIT_REQUESTED_EVENT = 'app-quit-requested';

/** The main frame's decider: the sign-in route quits at once, a window close is ignored, else ask. */
export function appQuitDecider(routeName: unknown, payload: string): QuitDecision {
  if (routeName === 'login') return 'quit';
  if (payload === 'window-close') return 'ignore';
  return 'confirm';
}

/** The sign-in page's decider: an explicit quit request quits at once, anything else asks. */
export function loginQuitDecider(payload: string): QuitDecision {
  return payload === 'quit-requested' ? 'quit' : 'confirm';
}

export function useQuitConfirm() {
  const show = ref(false);

  function requestQuit(): void {
    show.value = true;
  }

  function cancel(): void {
    show.value = false;
  }

  async function quit(): Promise<void> {
    try {
      await appApi.forceExitApp();
    } catch (error) {
      console.error('退出应用失败：', error);
    }
  }

  async function confirm(): Promise<void> {
    show.value = false;
    await quit();
  }

  /** Subscribes to quit requests; resolves with the function that unsubscribes. */
  function register(decider?: QuitDecider): Promise<UnlistenFn> {
    return listen<string | null | undefined>(QUIT_REQUESTED_EVENT, (event) => {
      const payload = typeof event.payload === 'string' && event.payload !== '' ? event.payload : 'quit-requested';
      const decision = decider ? decider(payload) : 'confirm';
      if (decision === 'quit') void quit();
      else if (decision === 'confirm') requestQuit();
    });
  }

  return { show, requestQuit, cancel, confirm, register };
}
