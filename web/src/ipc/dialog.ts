// Native dialogs, modal to the calling window and answered when the user responds.
import { facilityCommands } from './commands';

export interface DialogFilter {
  name: string;
  /** Extensions without the dot; they match in any letter case. */
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  defaultPath?: string;
  directory?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  /** A bare file name to suggest, or a path whose folder is shown too. */
  defaultPath?: string;
  filters?: DialogFilter[];
}

export type MessageKind = 'info' | 'warning' | 'error';

export interface MessageDialogOptions {
  title?: string;
  kind?: MessageKind;
  okLabel?: string;
  cancelLabel?: string;
}

/** What `open` answers: null when cancelled, a list of paths when `multiple` is set, else one path. */
export type OpenDialogResult<T extends OpenDialogOptions> = T['multiple'] extends true ? string[] | null : string | null;

/** Asks for a file or folder (or several, with `multiple`). */
export function open<T extends OpenDialogOptions>(options: T = {} as T): Promise<OpenDialogResult<T>> {
  return facilityCommands.dialog.open({ options }) as Promise<OpenDialogResult<T>>;
}

/** Asks where to save; asks again before an existing file is overwritten. Null when cancelled. */
export function save(options: SaveDialogOptions = {}): Promise<string | null> {
  return facilityCommands.dialog.save({ options });
}

function messageBody(message: string, options?: string | MessageDialogOptions): Record<string, unknown> {
  const chosen: MessageDialogOptions = typeof options === 'string' ? { title: options } : (options ?? {});
  return { message, ...chosen };
}

/** A yes/no question; true for yes. */
export function ask(message: string, options?: string | MessageDialogOptions): Promise<boolean> {
  return facilityCommands.dialog.ask(messageBody(message, options));
}

/** An OK/cancel question; true for OK. */
export function confirm(message: string, options?: string | MessageDialogOptions): Promise<boolean> {
  return facilityCommands.dialog.confirm(messageBody(message, options));
}

/** A message with one button; resolves when it is closed. */
export async function message(text: string, options?: string | MessageDialogOptions): Promise<void> {
  await facilityCommands.dialog.message(messageBody(text, options));
}
