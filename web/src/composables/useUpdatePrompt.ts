// The automatic update prompt of the main window: after every sign-in or token
// refresh, offer the update dialog when the cloud names a newer version than
// the running one, at once when the update is forced, else through the popup queue.
import { reactive, ref, watch, type Ref } from 'vue';
import type { RouteLocationNormalizedLoaded } from 'vue-router';
import { updateApi } from '../api/update';
import { useAuthStore } from '../stores/auth';
import { POPUPS, usePopupQueueStore } from '../stores/popupQueue';
import { isNewerVersion } from '../utils/version';

/** What the dialog is opened with. */
export interface UpdatePromptModel {
  hasUpdate: boolean;
  currentVersion: string;
  latestVersion: string;
  forceUpdate: boolean;
  changelog: string;
  stagedInstallerPath: string | null;
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

async function stagedInstaller(version: string): Promise<string | null> {
  try {
    return await updateApi.findDownloadedInstaller(version);
  } catch (error) {
    console.warn('检测本地安装包失败:', error);
    return null;
  }
}

export function useUpdatePrompt(currentVersion: Ref<string>, route: RouteLocationNormalizedLoaded) {
  const auth = useAuthStore();
  const popups = usePopupQueueStore();
  const shown = ref(false);
  const model = reactive<UpdatePromptModel>({
    hasUpdate: false,
    currentVersion: '',
    latestVersion: '',
    forceUpdate: false,
    changelog: '',
    stagedInstallerPath: null,
  });
  // Only the newest evaluation may open the dialog: an older one's lookup may end later.
  let generation = 0;

  async function evaluate(): Promise<void> {
    const mine = ++generation;
    if (route.name === 'about' || auth.suppressVersionPopup) return;
    const update = auth.versionUpdate;
    const latest = text(update?.latestVersion);
    const current = currentVersion.value;
    if (!latest || !current || !isNewerVersion(current, latest)) return;
    const staged = await stagedInstaller(latest);
    if (mine !== generation) return;
    Object.assign(model, {
      hasUpdate: true,
      currentVersion: current,
      latestVersion: latest,
      forceUpdate: update?.forceUpdate === true,
      changelog: text(update?.changelog),
      stagedInstallerPath: staged,
    });
    if (model.forceUpdate) shown.value = true;
    else popups.enqueue({ ...POPUPS.updateDialog, show: () => (shown.value = true) });
  }

  watch(
    () => [auth.versionUpdate, currentVersion.value] as const,
    () => void evaluate(),
    { immediate: true },
  );

  watch(shown, (open) => {
    if (!open && popups.isInQueue(POPUPS.updateDialog.id)) popups.dequeue(POPUPS.updateDialog.id);
  });

  return { shown, model };
}
