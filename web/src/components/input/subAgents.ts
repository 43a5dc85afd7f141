// The sub-agent entries the composer's popover shows, made from the engine's settings.
import type { ComputerOperation, SubAgentSettings } from '../../api/subAgentApi';
import { COMPUTER_OPERATION_ID } from '../../composables/useComputerOperationSwitch';
import type { SubAgentEntry } from '../../stores/inputArea';

const isRecord = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value);

const orderOf = (setting: Record<string, unknown>): number =>
  typeof setting.order === 'number' && Number.isFinite(setting.order) ? setting.order : Number.POSITIVE_INFINITY;

/** Sorted by `order` (none counts as the largest; ties keep the engine's order). */
export function mapSubAgents(settings: SubAgentSettings | null | undefined): SubAgentEntry[] {
  if (!isRecord(settings)) return [];
  const entries = Object.entries(settings)
    .filter((pair): pair is [string, Record<string, unknown>] => isRecord(pair[1]))
    .map(([key, setting], position) => ({ key, setting, position }));
  entries.sort((a, b) => orderOf(a.setting) - orderOf(b.setting) || a.position - b.position);
  return entries.map(({ key, setting }) => ({
    id: key.toUpperCase(),
    name: typeof setting.alias === 'string' && setting.alias !== '' ? setting.alias : key,
    isOpen: setting.enabled === true,
    tags: Array.isArray(setting.labels) ? setting.labels.filter((label): label is string => typeof label === 'string') : [],
    description: typeof setting.description === 'string' ? setting.description : '',
    isExperimental: key.toLowerCase() === 'browser',
    isLoading: false,
  }));
}

/** The local site's entry for operating the computer through the companion. */
export function computerEntry(setting: ComputerOperation): SubAgentEntry {
  return {
    id: COMPUTER_OPERATION_ID,
    name: 'Computer',
    isOpen: setting.enabled === true,
    tags: ['电脑操作'],
    description: '允许 AI 代理操作你的电脑，包括鼠标点击、键盘输入、截屏等。',
    isExperimental: true,
    isLoading: false,
  };
}
