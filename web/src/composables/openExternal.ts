// Opening a page outside the app with the desktop's default handler. The desktop may have no
// program for it, or refuse it: the user is told so, not only the log.
import { openUrl } from '../ipc/opener';
import { $Message } from '../kit/message';
import { errorText } from '../utils/errors';

/** Tells the user that `url` could not be opened, with the desktop's reason. */
export function reportOpenFailure(error: unknown): void {
  // The toast says it; the log keeps it without repeating it in the terminal.
  console.log('[opener] 打开链接失败:', error);
  const reason = errorText(error);
  $Message.error(reason ? `打开链接失败: ${reason}` : '打开链接失败');
}

/** Opens `url` in the system browser (or mail program); a failure is shown. Resolves whether it opened. */
export async function openExternal(url: string): Promise<boolean> {
  try {
    await openUrl(url);
    return true;
  } catch (error) {
    reportOpenFailure(error);
    return false;
  }
}
