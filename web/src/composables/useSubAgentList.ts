// The composer's sub-agent entries: loaded from the engine of the current site,
// switched one at a time, and put back as they were when a switch fails.
import { ref } from 'vue';
import { subAgentApi } from '../api/subAgentApi';
import { computerEntry, mapSubAgents } from '../components/input/subAgents';
import { $Message } from '../kit/message';
import type { SubAgentEntry } from '../stores/inputArea';
import { COMPUTER_OPERATION_ID, useComputerOperationSwitch } from './useComputerOperationSwitch';

export interface SubAgentSite {
  remote: boolean;
  /** The remote site's base URL (empty locally). */
  remoteUrl: string;
}

export function useSubAgentList(site: () => SubAgentSite) {
  const list = ref<SubAgentEntry[]>([]);
  const computer = useComputerOperationSwitch();
  let generation = 0;

  /** Loads the entries of the current site; an older load that ends late is dropped. */
  async function load(): Promise<void> {
    const mine = ++generation;
    const { remote, remoteUrl } = site();
    let entries: SubAgentEntry[] = [];
    try {
      entries = mapSubAgents(remote ? await subAgentApi.listRemoteSubAgents(remoteUrl) : await subAgentApi.listLocalSubAgents());
    } catch (error) {
      console.error('获取子代理列表失败:', error);
    }
    if (!remote) {
      try {
        entries.push(computerEntry(await subAgentApi.getComputerOperation()));
      } catch (error) {
        console.error('获取 Computer Operation 配置失败:', error);
      }
    }
    if (mine === generation) list.value = entries;
  }

  function change(id: string, fields: Partial<SubAgentEntry>): void {
    list.value = list.value.map((entry) => (entry.id === id ? { ...entry, ...fields } : entry));
  }

  /** Carries out a switch the popover reported; the entry shows the new state while it runs. */
  async function onSwitchChange(entry: SubAgentEntry, open: boolean): Promise<void> {
    const former = !open;
    change(entry.id, { isOpen: open, isLoading: true });
    try {
      if (entry.id === COMPUTER_OPERATION_ID) {
        change(entry.id, { isOpen: await computer.switchComputerOperation(open) });
      } else {
        const { remote, remoteUrl } = site();
        const key = entry.id.toLowerCase();
        if (remote) await subAgentApi.toggleRemoteSubAgent(remoteUrl, key, open);
        else await subAgentApi.toggleLocalSubAgent(key, open);
      }
    } catch (error) {
      console.error('更新子代理状态失败:', error);
      $Message.error({ content: '更新子代理状态失败', duration: 3 });
      change(entry.id, { isOpen: former });
    } finally {
      change(entry.id, { isLoading: false });
    }
  }

  return {
    list,
    load,
    onSwitchChange,
    permissionDialog: computer.permissionDialog,
    answerPermissionDialog: computer.answerPermissionDialog,
  };
}
