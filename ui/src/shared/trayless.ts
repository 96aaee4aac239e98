// A desktop without a tray host cannot show the icon a hidden main window comes back from, so the
// shell minimises the window on close instead; the first time it does, the user learns why, and where
// the program is ended without the tray's "Выйти".
import { create } from 'zustand';
import { listen } from './bridge';
import { BackendEvent } from './events';
import { showNotification } from './desktop';

const TOLD_KEY = 'vocadra-told-minimised-without-tray';

export const TRAYLESS_TITLE = 'Vocadra свёрнута, а не скрыта';
export const TRAYLESS_BODY =
  'На этом рабочем столе нет области значков, поэтому окно при закрытии сворачивается. ' +
  'Завершить работу программы можно в «Настройки → О программе».';

function told(): boolean {
  try {
    return window.localStorage.getItem(TOLD_KEY) !== null;
  } catch {
    return false;
  }
}

/** Whether the shell said, in this page life, that no tray shows the program (its "Выйти" with it). */
export const useTrayless = create<{ trayless: boolean }>()(() => ({ trayless: false }));

/** Listens for the shell's word; returns the way to stop. */
export function installTraylessNotice(): () => void {
  return listen(BackendEvent.windowMinimisedWithoutTray, () => {
    useTrayless.setState({ trayless: true });
    if (told()) return;
    try {
      window.localStorage.setItem(TOLD_KEY, '1');
    } catch {
      // Told again next time: better than never.
    }
    void showNotification(TRAYLESS_TITLE, TRAYLESS_BODY);
  });
}
