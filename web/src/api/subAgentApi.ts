// The engine's built-in sub-agents and its computer-operation setting. The
// local engine through the engine client; a remote site's engine through the
// cloud client with complete URLs, as the conversation calls do.
import { apiClient } from './apiClient';
import { httpClient } from './httpClient';

/** One sub-agent as the engine describes it. */
export interface SubAgentSetting {
  enabled?: boolean;
  alias?: string;
  labels?: string[];
  description?: string;
  order?: number;
}

/** The engine's sub-agents by key, in the engine's order. */
export type SubAgentSettings = Record<string, SubAgentSetting>;

/** Whether the engine may operate the computer, and where the companion listens. */
export interface ComputerOperation {
  enabled: boolean;
  companion_url?: string;
}

const PATH = '/config/remote-agent';
const COMPUTER_PATH = '/config/computer-operation';
const toggleBody = (key: string, enabled: boolean) => ({ [key]: { enabled } });

export const subAgentApi = {
  listLocalSubAgents() {
    return apiClient.get<SubAgentSettings>(PATH);
  },
  toggleLocalSubAgent(key: string, enabled: boolean) {
    return apiClient.patch<SubAgentSettings>(PATH, toggleBody(key, enabled));
  },
  // The complete remote URL is the path; the empty per-call base keeps it as built.
  listRemoteSubAgents(baseUrl: string) {
    return httpClient.get<SubAgentSettings>(baseUrl + PATH, undefined, '');
  },
  toggleRemoteSubAgent(baseUrl: string, key: string, enabled: boolean) {
    return httpClient.patch<SubAgentSettings>(baseUrl + PATH, toggleBody(key, enabled), undefined, '');
  },
  /** An answer of nothing counts as switched off. */
  async getComputerOperation(): Promise<ComputerOperation> {
    const answer = await apiClient.get<Partial<ComputerOperation>>(COMPUTER_PATH);
    return answer && typeof answer === 'object' ? { ...answer, enabled: answer.enabled === true } : { enabled: false };
  },
  /** `companion_url` is sent only when given. */
  toggleComputerOperation(enabled: boolean, companionUrl?: string) {
    const body: ComputerOperation = companionUrl === undefined ? { enabled } : { enabled, companion_url: companionUrl };
    return apiClient.patch<ComputerOperation>(COMPUTER_PATH, body);
  },
};
