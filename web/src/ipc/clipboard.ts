// The desktop clipboard of the main window (the about window has no grant).
import { facilityCommands } from './commands';

/** The text on the clipboard; empty when it holds none. */
export function readText(): Promise<string> {
  return facilityCommands.clipboard.read_text();
}

/** Puts `text` on the clipboard. */
export function writeText(text: string): Promise<void> {
  return facilityCommands.clipboard.write_text({ text });
}

/** Whether the clipboard holds an image. */
export function hasImage(): Promise<boolean> {
  return facilityCommands.clipboard.has_image();
}

/** The clipboard image as a PNG data URL ("data:image/png;base64,…"), or null when it holds none. */
export function readImageBase64(): Promise<string | null> {
  return facilityCommands.clipboard.read_image_base64();
}

/** Whether the clipboard holds a list of files. */
export function hasFiles(): Promise<boolean> {
  return facilityCommands.clipboard.has_files();
}

/** The local paths of the files on the clipboard. */
export function readFiles(): Promise<string[]> {
  return facilityCommands.clipboard.read_files();
}
