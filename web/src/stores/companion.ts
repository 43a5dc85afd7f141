// The site selection: "local" at every start; the remote-site flow changes it.
// `siteType` always equals `remoteId`: the pages read the one, the event
// stream's headers the other.
import { defineStore } from 'pinia';
import { ref } from 'vue';

export const useCompanionStore = defineStore('companion', () => {
  const siteType = ref<string>('local');
  const remoteId = ref<string>('local');
  const remoteUrl = ref<string | null>(null);
  return { siteType, remoteId, remoteUrl };
});
