// What the Ombrix dashboard shows of an evolution skill: its time, its persona's avatar and
// the record the read-only skill dialog gets.
import type { EvolutionSkillInfo } from '../../api/evolution';
import { formatDateMinutes } from '../../utils/dateTime';
import type { SkillView } from '../skills/skillView';

export const PAGE_SIZES = [10, 20, 50];

/** The last update ("YYYY-MM-DD HH:mm", local); "-" when the skill carries none. */
export function evolutionTime(updatedTime: number | null | undefined): string {
  if (!updatedTime) return '-';
  return formatDateMinutes(updatedTime * 1000);
}

/** The avatar value of the persona the skill arose with; "" when it is unknown. */
export function personaAvatar(proxyId: string | null | undefined, companions: ReadonlyArray<{ id: string; avatar?: string | null }>): string {
  if (!proxyId) return '';
  return companions.find((c) => c.id === proxyId)?.avatar ?? '';
}

/** The dialog's record: an evolution skill is a custom skill; absent version and author stay out. */
export function detailRecord(entry: EvolutionSkillInfo): SkillView {
  const record: SkillView = {
    id: entry.id,
    name: entry.name,
    description: entry.description,
    is_enabled: entry.is_enabled,
    is_builtin: false,
    source: 'CUSTOM',
  };
  if (entry.version !== null && entry.version !== undefined) record.version = entry.version;
  if (entry.author !== null && entry.author !== undefined) record.author = entry.author;
  record.updated_time = String(entry.updated_time);
  return record;
}
