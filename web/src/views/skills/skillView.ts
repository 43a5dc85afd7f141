// The skill record the cards and the detail dialog show: a market row (with the members the
// page adds) or a skill of this machine.

export type SkillsTab = 'square' | 'my' | 'evolution';

export interface SkillView {
  id?: string;
  name: string;
  description?: string | null;
  version?: string | null;
  author?: string | null;
  source?: string | null;
  /** A market category code. */
  category?: string | null;
  is_enabled?: boolean;
  is_builtin?: boolean;
  import_source?: string | null;
  /** Market rows: installed on this machine. */
  installed?: boolean;
  /** Market rows: installed with another version. */
  showUpdate?: boolean;
  /** Seconds since 1970 (a number) or a date text. */
  updated_time?: number | string | null;
}
