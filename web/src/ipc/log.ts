import { facilityCommands } from './commands';

/** Levels understood by the shell's log facility. */
export const LogLevel = {
  Trace: 1,
  Debug: 2,
  Info: 3,
  Warn: 4,
  Error: 5,
} as const;

export type LogLevel = (typeof LogLevel)[keyof typeof LogLevel];

/** Writes one line to the shell's log; `location` names the calling place in the page. */
export function log(level: LogLevel, message: string, location?: string): Promise<void> {
  return facilityCommands.log.log(location === undefined ? { level, message } : { level, message, location });
}
