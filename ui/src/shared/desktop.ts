// Small desktop facilities several parts of the main page share.
import { isShell } from './bridge';
import { isPermissionGranted, requestPermission, sendNotification } from './notification';
import { openUrl } from './opener';

/** A system notification, sent only when permission is (or now becomes) granted; else dropped. */
export async function showNotification(title: string, body: string): Promise<void> {
  if (!isShell()) {
    browserNotification(title, body);
    return;
  }
  try {
    let granted = await isPermissionGranted();
    if (!granted) granted = (await requestPermission()) === 'granted';
    if (granted) await sendNotification({ title, body });
  } catch (error) {
    // A reminder or upload notice is a courtesy; failing to show one must not break its caller.
    console.warn('notification not shown', error);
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
