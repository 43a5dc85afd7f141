// The site selection: "local" at every start; the remote-site flow changes it.
import { defineStore } from 'pinia';
import { ref } from 'vue';

export const useCompanionStore = defineStore('companion', () => {
  const siteType = ref<string>('local');
  const remoteId = ref<string | null>(null);
  const remoteUrl = ref<string | null>(null);
  return { siteType, remoteId, remoteUrl };
});
