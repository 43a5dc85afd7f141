// Binds the signed-in user to one of their cloud accounts: with one account the
// tokens are re-issued for it at once, with several the user picks one in a
// dialog that waits its turn in the popup queue.
import { ref } from 'vue';
import { buildSignInPayload, checkUserInfo, refreshTokenApi, type UserSubject } from '../api/auth';
import { useAuthStore } from '../stores/auth';
import { useBalanceStore } from '../stores/balance';
import { useConfigStore } from '../stores/config';
import { POPUPS, usePopupQueueStore } from '../stores/popupQueue';

/** Re-issues the tokens for `account`; its `userId` becomes the in-memory configuration's. */
export async function refreshTokenForAccount(account: UserSubject): Promise<void> {
  const config = useConfigStore();
  const balance = useBalanceStore();
  const body: Record<string, unknown> = { ...(await buildSignInPayload()), userId: account.userId };
  if (balance.selectedProvider) body.aiProvider = balance.selectedProvider;
  const answer = await refreshTokenApi(config.config?.refreshToken ?? '', body);
  // An in-memory member of the record, which the sign-in also writes; not an AppConfig key.
  if (config.config) config.config = { ...config.config, userId: account.userId ?? '' } as typeof config.config;
  await useAuthStore().handleAuthResponse(answer);
}

export function useCloudAccountCheck() {
  const auth = useAuthStore();
  const popups = usePopupQueueStore();

  /** The accounts the dialog offers, and the one it starts with. */
  const accounts = ref<UserSubject[]>([]);
  const preselected = ref<UserSubject | null>(null);
  const dialogOpen = ref(false);
  /** The account the user is bound to, once known. */
  const userSubject = ref<UserSubject | null>(auth.userSubject);

  let running: Promise<void> | null = null;

  async function check(): Promise<void> {
    const found = await checkUserInfo();
    if (found.length > 1) {
      accounts.value = found;
      preselected.value = found[0]!;
      popups.enqueue({ ...POPUPS.userSelectModal, show: () => (dialogOpen.value = true) });
    } else if (found.length === 1) {
      userSubject.value = found[0]!;
      await refreshTokenForAccount(found[0]!);
      if (auth.userSubject) userSubject.value = auth.userSubject;
    }
  }

  /** Runs the check unless one is running; failures are logged only. */
  function run(): Promise<void> {
    running ??= check()
      .catch((error: unknown) => console.error('refreshNimbrelUser error:', error))
      .finally(() => {
        running = null;
      });
    return running;
  }

  /** The dialog's answer: the account chosen, or the auth store's once it has one. */
  function onConfirmed(account: UserSubject): void {
    userSubject.value = auth.userSubject ?? account;
  }

  return { accounts, preselected, dialogOpen, userSubject, run, onConfirmed };
}
