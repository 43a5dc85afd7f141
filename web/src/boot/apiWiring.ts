// Connects the api layer to the user interface: the cloud client's error toasts, the
// sign-in page, and the authentication store's token, refresh and sign-out. The page
// installs this once at start; the api modules themselves import no UI.
import { setAuthHooks, setUiHooks } from '../api/reporting';
import { $Message } from '../kit';
import { activeRouter } from '../router/navigation';
import { useAuthStore } from '../stores/auth';

/** Installs the hooks through which the clients reach the toast, the router and the auth store. */
export function installApiWiring(): void {
  setUiHooks({
    showError: (content) => void $Message.error({ content, duration: 3 }),
    openSignIn: () => void activeRouter()?.push({ name: 'login' }),
  });
  setAuthHooks({
    token: () => useAuthStore().token,
    isRefreshing: () => useAuthStore().isRefreshing,
    doRefreshToken: () => useAuthStore().doRefreshToken(),
    enterLoginState: (error, options) => useAuthStore().enterLoginState(error, options),
  });
}
