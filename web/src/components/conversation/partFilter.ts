// Which parts of a message are drawn.
import type { MessagePart } from '../../stores/message';

const ALWAYS = new Set(['text', 'tool', 'agent', 'file']);
const DEVELOPER = new Set(['step-start', 'step-finish']);

export function isPartShown(part: MessagePart, developerMode: boolean, showThinking: boolean): boolean {
  if (part.type === 'reasoning') return developerMode && showThinking;
  // The file-tab tool only feeds the workspace panel.
  if (part.type === 'tool') return part.tool !== 'tab_file';
  if (ALWAYS.has(part.type)) return true;
  if (DEVELOPER.has(part.type)) return developerMode;
  return developerMode;
}
