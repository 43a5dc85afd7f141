// The site selection and the personas of the selected site. The selection is
// "local" at every start; the remote-site flow changes it. `siteType` always
// equals `remoteId`: the pages read the one, the event stream's headers the other.
// Every persona call goes to the remote site whenever the store has its URL.
import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import { companionApi } from '../api/companionApi';
import { boosted, type Companion, type CompanionFields } from '../utils/companionRecord';

/** Id of the engine's built-in persona. */
export const DEFAULT_COMPANION_ID = 'default';

export const useCompanionStore = defineStore('companion', () => {
  const siteType = ref<string>('local');
  const remoteId = ref<string>('local');
  const remoteUrl = ref<string | null>(null);

  const companions = ref<Companion[]>([]);
  const loading = ref(false);
  /** When the last list load succeeded (ms); 0 before the first. Watched to notice a reload after a site change. */
  const lastLoadedAt = ref(0);
  const tarnwickCompanion = computed(() => companions.value.find((c) => c.id === DEFAULT_COMPANION_ID) ?? null);

  const site = (): string | null => remoteUrl.value || null;

  /** Selects a site: "local" forgets the URL, any other id takes the given one (null without one). */
  function setSiteType(id: string, url?: string | null): void {
    remoteId.value = id;
    siteType.value = id;
    remoteUrl.value = id === 'local' ? null : (url ?? null);
  }

  /** Loads the list; a given `siteUrl` asks that remote site. A failure is logged and empties the list. */
  async function loadCompanions(directory?: string, siteUrl?: string): Promise<void> {
    loading.value = true;
    try {
      const url = siteUrl || site();
      companions.value = url ? await companionApi.listRemoteCompanions(url, directory) : await companionApi.listCompanions(directory);
      // Strictly later: a reload in the same millisecond still shows as a new load.
      lastLoadedAt.value = Math.max(Date.now(), lastLoadedAt.value + 1);
    } catch (error) {
      console.error('加载分身列表失败', error);
      companions.value = [];
    } finally {
      loading.value = false;
    }
  }

  async function createCompanion(persona: CompanionFields): Promise<Companion> {
    try {
      const url = site();
      const created = url ? await companionApi.createRemoteCompanion(url, persona) : await companionApi.createCompanion(persona);
      companions.value = [...companions.value, created];
      return created;
    } catch (error) {
      console.error('创建分身失败', error);
      throw error;
    }
  }

  function replace(updated: Companion): void {
    companions.value = companions.value.map((c) => (c.id === updated.id ? updated : c));
  }

  async function updateCompanion(id: string, persona: CompanionFields): Promise<Companion> {
    try {
      const url = site();
      const updated = url
        ? await companionApi.updateRemoteCompanion(url, id, persona)
        : await companionApi.updateCompanion(id, persona);
      replace(updated);
      return updated;
    } catch (error) {
      console.error('更新分身失败', error);
      throw error;
    }
  }

  async function deleteCompanion(id: string): Promise<void> {
    try {
      const url = site();
      if (url) await companionApi.deleteRemoteCompanion(url, id);
      else await companionApi.deleteCompanion(id);
      companions.value = companions.value.filter((c) => c.id !== id);
    } catch (error) {
      console.error('删除分身失败', error);
      throw error;
    }
  }

  /** Sends the opposite of the persona's pin flag and keeps the answer; an unknown id does nothing. */
  async function togglePin(id: string): Promise<void> {
    const current = companions.value.find((c) => c.id === id);
    if (!current) return;
    const url = site();
    const updated = url
      ? await companionApi.toggleRemotePin(url, id, !current.isPinned)
      : await companionApi.togglePin(id, !current.isPinned);
    replace(updated);
  }

  /** Moves the persona a conversation starts or continues with to the front of its kind. */
  function boostCompanion(id: string): void {
    companions.value = boosted(companions.value, id);
  }

  const getCompanionById = (id: string): Companion | undefined => companions.value.find((c) => c.id === id);

  return {
    siteType,
    remoteId,
    remoteUrl,
    setSiteType,
    setRemoteId: setSiteType,
    companions,
    loading,
    lastLoadedAt,
    tarnwickCompanion,
    loadCompanions,
    createCompanion,
    updateCompanion,
    deleteCompanion,
    togglePin,
    boostCompanion,
    getCompanionById,
  };
});
