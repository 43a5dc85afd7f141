// The state line of a tool card: its status text and style, and whether it has a body to open.

type Fields = Record<string, unknown>;

export type ToolStatusStyle = 'running' | 'error' | 'pending' | 'completed';

/** "执行中" while running, "等待中" while pending, nothing otherwise. */
export function toolStatusText(status: unknown): string {
  return status === 'running' ? '执行中' : status === 'pending' ? '等待中' : '';
}

/** The style of a status; any other or missing status looks completed. */
export function toolStatusStyle(status: unknown): ToolStatusStyle {
  return status === 'running' || status === 'error' || status === 'pending' ? status : 'completed';
}

const present = (value: unknown): boolean => value !== undefined && value !== null && value !== '';

export interface ContentSources {
  forceHasContent?: boolean;
  output?: unknown;
  error?: unknown;
  metadata?: Fields;
}

/** Whether a card has a body: forced, or an output, an error, or a diff or patch in its metadata. */
export function hasToolContent({ forceHasContent, output, error, metadata = {} }: ContentSources): boolean {
  return forceHasContent === true || present(output) || present(error) || present(metadata.diff) || present(metadata.patch);
}

/** A value of the engine's as text: texts unchanged, nothing as empty text, anything else as JSON. */
export function asText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value === undefined || value === null) return '';
  if (typeof value === 'number' || typeof value === 'boolean') return String(value);
  try {
    return JSON.stringify(value);
  } catch {
    return String(value);
  }
}
