// `vocadra --dictation …` and `vocadra --call …`, run from a desktop shortcut where no global key can
// be grabbed (Wayland): the running program's shell hands the action to the main page as one event,
// and the feature it names acts on it.
import { showNotification } from './desktop';
import { frontendLog } from './diagnostics';
import { listen } from './bridge';
import { BackendEvent } from './events';

export type RemoteTarget = 'dictation' | 'call';

export interface RemoteControl {
  target: RemoteTarget;
  /** "toggle" (dictation only), "start" or "stop". */
  action: string;
}

/** Calls `handle` with the action of every remote-control event for `target`; returns the unlisten. */
export function listenRemoteControl(target: RemoteTarget, handle: (action: string) => void): () => void {
  return listen<unknown>(BackendEvent.remoteControl, (payload) => {
    if (typeof payload !== 'object' || payload === null) return;
    const control = payload as Partial<RemoteControl>;
    if (control.target === target && typeof control.action === 'string') handle(control.action);
  });
}

/**
 * An action that came before sign-in. Nothing on screen would explain why the shortcut did nothing,
 * so a start says so in a notification; a stop has nothing to stop and is only logged.
 */
export function declineSignedOut(target: RemoteTarget, action: string, body: string): void {
  frontendLog(`remote control: ${target} ${action} ignored, nobody is signed in`);
  if (action !== 'stop') void showNotification('Войдите в Vocadra', body);
}
