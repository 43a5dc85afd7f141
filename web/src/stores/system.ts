// The system information fetched once during boot.
import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import type { SystemInfo } from '../api/types';

export const useSystemStore = defineStore('system', () => {
  const systemInfo = ref<SystemInfo | null>(null);
  const isMac = computed(() => systemInfo.value?.platform === 'macos');

  function setSystemInfo(info: SystemInfo): void {
    systemInfo.value = info;
  }

  return { systemInfo, isMac, setSystemInfo };
});
