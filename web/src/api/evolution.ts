// The Ombrix dashboard: the engine's switch for automatic skill summarising, and the
// shell's list of the evolution skills found under custom_skills.
import { shellCommands } from '../ipc/commands';
import { ApiError, apiClient } from './apiClient';

/** One evolution skill as the shell lists it; times are whole seconds since 1970. */
export interface EvolutionSkillInfo {
  id: string;
  name: string;
  description: string;
  is_enabled: boolean;
  version: string | null;
  author: string | null;
  created_time: number;
  updated_time: number;
  proxy_id: string | null;
  session_id: string | null;
  proxy_name: string | null;
  session_name: string | null;
}

/** The counts cover every evolution skill; `data` is the requested page. */
export interface EvolutionDashboard {
  today_count: number;
  week_count: number;
  month_count: number;
  total: number;
  data: EvolutionSkillInfo[];
}

export interface EvolutionConfig {
  skillSummaryEnabled: boolean;
}

const PATH = '/config/evolution';

/** The switch of an engine answer; an answer without it is a failure, not an "off". */
function configOf(answer: unknown): EvolutionConfig {
  const flag = (answer as Partial<EvolutionConfig> | undefined)?.skillSummaryEnabled;
  if (typeof flag !== 'boolean') throw new ApiError(0, '引擎应答缺少 skillSummaryEnabled');
  return { skillSummaryEnabled: flag };
}

export async function getEvolutionConfig(): Promise<EvolutionConfig> {
  return configOf(await apiClient.get<EvolutionConfig>(PATH));
}

/** Resolves with the switch as the engine now holds it. */
export async function updateEvolutionConfig(enabled: boolean): Promise<EvolutionConfig> {
  return configOf(await apiClient.patch<EvolutionConfig>(PATH, { skillSummaryEnabled: enabled }));
}

export function getEvolutionDashboard(pageNo: number, pageSize: number): Promise<EvolutionDashboard> {
  return shellCommands.get_evolution_dashboard({ pageNo, pageSize });
}
