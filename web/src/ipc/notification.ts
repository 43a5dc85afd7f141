// Desktop notifications. They need no permission on this desktop, so the permission
// calls always answer granted; a missing notification server rejects `sendNotification`.
import { facilityCommands } from './commands';

export type NotificationPermission = 'granted' | 'denied' | 'default';

export interface NotificationOptions {
  title: string;
  body?: string;
}

/** Whether notifications may be shown. */
export function isPermissionGranted(): Promise<boolean> {
  return facilityCommands.notification.is_permission_granted();
}

/** Asks for the right to show notifications. */
export function requestPermission(): Promise<NotificationPermission> {
  return facilityCommands.notification.request_permission();
}

/** Shows a notification; a bare text is its title. Rejects with the shell's text when none can be shown. */
export async function sendNotification(options: string | NotificationOptions): Promise<void> {
  const chosen = typeof options === 'string' ? { title: options } : options;
  await facilityCommands.notification.notify({ title: chosen.title, body: chosen.body ?? '' });
}
