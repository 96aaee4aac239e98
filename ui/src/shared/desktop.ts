// Small desktop facilities several parts of the main page share.
import { isShell } from './bridge';
import { showInAppNotice } from './inAppNotices';
import { isPermissionGranted, requestPermission, sendNotification } from './notification';
import { openUrl } from './opener';
import { AppWindow } from './window';

export interface NotificationChoices {
  /** When the desktop cannot show it, bring the main window forward too (a reminder is due now). */
  raiseWindow?: boolean;
}

/**
 * A system notification, sent only when permission is (or now becomes) granted; refused, it is dropped.
 * Where the desktop cannot show notifications (no notification server) the main window shows it
 * instead. Never rejects: a reminder or upload notice must not break its caller.
 */
export async function showNotification(
  title: string,
  body: string,
  { raiseWindow = false }: NotificationChoices = {},
): Promise<void> {
  if (!isShell()) {
    browserNotification(title, body);
    return;
  }
  let granted: boolean;
  try {
    granted = await isPermissionGranted();
    if (!granted) granted = (await requestPermission()) === 'granted';
  } catch {
    granted = true; // nobody could say no: the desktop has no permission model of its own
  }
  if (!granted) return;
  try {
    await sendNotification({ title, body });
  } catch {
    // The shell has logged why.
    showInAppNotice(title, body);
    if (raiseWindow) {
      const main = new AppWindow('main');
      await main
        .show()
        .then(() => main.setFocus())
        .catch(() => undefined);
    }
  }
}

function browserNotification(title: string, body: string): void {
  if (typeof Notification === 'undefined') return;
  const show = () => new Notification(title, { body });
  if (Notification.permission === 'granted') show();
  else if (Notification.permission === 'default') {
    void Notification.requestPermission().then((permission) => {
      if (permission === 'granted') show();
    });
  }
}

/** Opens an address with the system's handler: the browser, or a settings page for ms-settings:. */
export async function openExternal(url: string): Promise<void> {
  if (!isShell()) {
    window.open(url, '_blank', 'noopener');
    return;
  }
  try {
    await openUrl(url);
  } catch (error) {
    console.error(`could not open ${url}`, error);
  }
}
