// The composer's input record and the per-conversation input history. The
// composer writes the record and raises its send event; the conversation page
// builds the message from the record. In memory only.
import { defineStore } from 'pinia';
import { ref } from 'vue';

/** An attached file as the composer lists it. */
export interface UploadEntry {
  fileInfo: { name: string; size: number; mime: string };
  fileIcon?: string;
  /** The local path, or the path a remote site's upload answered. */
  path: string;
  isValidFile: boolean;
  mime: string;
  thumbnailUrl?: string;
}

/** A built-in sub-agent as the composer's popover shows it. */
export interface SubAgentEntry {
  id: string;
  name: string;
  isOpen: boolean;
  tags: string[];
  description: string;
  isExperimental: boolean;
  isLoading: boolean;
}

export interface InputConfig {
  tabName: string;
  /** The text as typed, not trimmed. */
  promptText: string;
  subAgentList: SubAgentEntry[];
  selectedFolderPath: string;
  uploadList: UploadEntry[];
}

/** The one record the composer uses. */
export const INPUT_TAB = 'tab0';
const HISTORY_LIMIT = 50;

export const useInputAreaStore = defineStore('inputArea', () => {
  const inputConfigs = ref<InputConfig[]>([]);
  const histories = ref<Record<string, string[]>>({});
  const historyIndexes = ref<Record<string, number>>({});

  /** Replaces the record with the same tab name, or appends it. */
  function setInputConfig(config: InputConfig): void {
    const at = inputConfigs.value.findIndex((c) => c.tabName === config.tabName);
    if (at >= 0) inputConfigs.value[at] = config;
    else inputConfigs.value.push(config);
  }

  function getInputConfig(tabName: string): InputConfig | undefined {
    return inputConfigs.value.find((c) => c.tabName === tabName);
  }

  function deleteConfig(tabName: string): void {
    inputConfigs.value = inputConfigs.value.filter((c) => c.tabName !== tabName);
  }

  /** Puts `text` first in the conversation's history (at most 50 kept) and resets its position. */
  function addToHistory(sessionId: string, text: string): void {
    histories.value[sessionId] = [text, ...(histories.value[sessionId] ?? [])].slice(0, HISTORY_LIMIT);
    historyIndexes.value[sessionId] = -1;
  }

  const getHistory = (sessionId: string): string[] => histories.value[sessionId] ?? [];
  const getHistoryIndex = (sessionId: string): number => historyIndexes.value[sessionId] ?? -1;
  function setHistoryIndex(sessionId: string, index: number): void {
    historyIndexes.value[sessionId] = index;
  }

  return {
    inputConfigs,
    setInputConfig,
    getInputConfig,
    deleteConfig,
    addToHistory,
    getHistory,
    getHistoryIndex,
    setHistoryIndex,
  };
});
