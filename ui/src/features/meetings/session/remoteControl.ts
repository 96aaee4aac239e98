// `vocadra --call start|stop` from a desktop shortcut: a call recorded as "Записать" in "Созвоны"
// starts one and the recording panel's "Стоп" ends it.
import { frontendLog } from '../../../shared/diagnostics';
import { declineSignedOut, listenRemoteControl } from '../../../shared/remoteControl';
import { windowByLabel } from '../../../shared/window';
import { useMeetingSessionStore } from './sessionStore';

export interface CallRemoteServices {
  /** Whether a call can be recorded: someone is signed in and the controller is installed. */
  signedIn(): boolean;
}

const session = () => useMeetingSessionStore.getState();

// A recording of any kind is under way: a second one cannot start.
const BUSY = new Set(['preparing', 'recording', 'countdown', 'uploading']);

async function startCall(): Promise<void> {
  const { phase } = session();
  if (BUSY.has(phase.kind)) {
    frontendLog(`remote control: call start ignored while ${phase.kind}`);
    return;
  }
  await session().start('CALL');
  // The recording notice must be accepted first, and it is in the main window, which the shortcut did
  // not bring forward.
  if (session().consentOpen) {
    const main = windowByLabel('main');
    await main.show().catch(() => undefined);
    await main.setFocus().catch(() => undefined);
  }
}

/** Once per page life, from page load on (actions before sign-in are declined); returns the unlisten. */
export function installCallRemoteControl(services: CallRemoteServices): () => void {
  return listenRemoteControl('call', (action) => {
    if (!services.signedIn()) {
      declineSignedOut('call', action, 'Записывать созвоны можно после входа в аккаунт.');
      return;
    }
    const { phase } = session();
    if (action === 'start') void startCall();
    else if (action === 'stop' && phase.kind === 'recording' && phase.source === 'CALL')
      void session().stop();
    else frontendLog(`remote control: call ${action} ignored while ${phase.kind}`);
  });
}
