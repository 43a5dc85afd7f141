// The shell's skills commands.
import { shellCommands } from '../ipc/commands';

/** Packs a folder into a zip beside it for the security check; resolves with the zip's path. */
export function packDirectoryToZip(dirPath: string): Promise<string> {
  return shellCommands.pack_directory_to_zip({ dirPath });
}
