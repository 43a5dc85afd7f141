// The about facts, loaded piece by piece: a piece that fails shows "-" and says why in the log.
import { computed, ref, type ComputedRef } from 'vue';
import { appApi } from '../../api/app';
import { configApi } from '../../api/config';
import { systemApi } from '../../api/system';
import type { SystemInfo } from '../../api/types';
import { shownFacts, type AboutFacts } from './aboutInfo';

export function useAboutFacts(): { facts: ComputedRef<AboutFacts>; load: () => void } {
  const version = ref('');
  const systemInfo = ref<SystemInfo | null>(null);
  const deviceId = ref('');

  async function loadVersion(): Promise<void> {
    try {
      version.value = await appApi.getVersion();
    } catch (error) {
      console.warn('[about] getVersion failed:', error);
      version.value = '';
    }
  }

  async function loadSystemInfo(): Promise<void> {
    try {
      systemInfo.value = await systemApi.getSystemInfo();
    } catch (error) {
      console.warn('[about] getSystemInfo failed:', error);
      systemInfo.value = null;
    }
  }

  async function loadDeviceId(): Promise<void> {
    try {
      deviceId.value = (await configApi.getConfig()).deviceId ?? '';
    } catch (error) {
      console.warn('[about] getConfig failed:', error);
      deviceId.value = '';
    }
  }

  return {
    facts: computed(() => shownFacts(version.value, systemInfo.value, deviceId.value)),
    load: () => {
      void loadVersion();
      void loadSystemInfo();
      void loadDeviceId();
    },
  };
}
