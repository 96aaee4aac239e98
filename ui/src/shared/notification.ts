// System notifications shown by the shell (the page's own Notification API is not wired up inside
// the shell's web view, and a hidden window could not use it anyway).
import { invoke } from './bridge';

export type Permission = 'granted' | 'denied';

export interface NotificationOptions {
  title: string;
  body?: string;
}

export async function isPermissionGranted(): Promise<boolean> {
  return (await invoke<Permission>('shell:notification.permission', {})) === 'granted';
}

export function requestPermission(): Promise<Permission> {
  return invoke<Permission>('shell:notification.request_permission', {});
}

/** Returns the shell's promise so callers may ignore it (`void sendNotification(...)`) or await it. */
export function sendNotification({ title, body }: NotificationOptions): Promise<void> {
  return invoke<void>('shell:notification.show', body === undefined ? { title } : { title, body });
}
