// The user's remote sites, shared by the switcher and the shell, and the site
// the selection names. A load that finds the selected site too new for this
// client goes back to the local engine; a failed load empties the list but
// leaves the selection and the stream as they are.
import { computed, ref, type ComputedRef, type Ref } from 'vue';
import { appApi } from '../api/app';
import { remoteSiteApi, type RemoteSite } from '../api/remoteSiteApi';
import { useCompanionStore } from '../stores/companion';
import { isSiteTooNew } from '../utils/remoteSite';
import { switchToLocal } from './useSiteSwitch';

const sites = ref<RemoteSite[]>([]);
const appVersion = ref<string | null>(null);
let loads = 0;

async function readVersion(): Promise<string | null> {
  try {
    return (await appApi.getVersion()) || null;
  } catch {
    return null;
  }
}

/** Reads the app version and the list; see the file's comment for what follows. */
export async function loadRemoteSites(): Promise<void> {
  const mine = ++loads;
  try {
    const [version, list] = await Promise.all([readVersion(), remoteSiteApi.getRemoteSites()]);
    // An older load that answers late must not replace a newer one.
    if (mine !== loads) return;
    appVersion.value = version;
    sites.value = Array.isArray(list) ? list : [];
    const companion = useCompanionStore();
    const current = sites.value.find((site) => site.remoteId === companion.siteType);
    if (current && isSiteTooNew(current, version)) await switchToLocal();
  } catch (error) {
    if (mine !== loads) return;
    console.error('加载远端站点失败:', error);
    sites.value = [];
  }
}

export function useRemoteSites(): {
  sites: Ref<RemoteSite[]>;
  appVersion: Ref<string | null>;
  currentSite: ComputedRef<RemoteSite | null>;
  loadRemoteSites: typeof loadRemoteSites;
} {
  const companion = useCompanionStore();
  const currentSite = computed(() => sites.value.find((site) => site.remoteId === companion.siteType) ?? null);
  return { sites, appVersion, currentSite, loadRemoteSites };
}
