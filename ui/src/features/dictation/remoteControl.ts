// `vocadra --dictation toggle|start|stop` from a desktop shortcut: the same start and stop as the
// hotkey's, so a shortcut bound to press and release holds to talk like the key does.
import { frontendLog } from '../../shared/diagnostics';
import { declineSignedOut, listenRemoteControl } from '../../shared/remoteControl';
import { startDictation, stopDictation } from './pipeline';
import { usePipelineStore } from './pipelineStore';

export interface DictationRemoteServices {
  /** Whether a dictation can run: someone is signed in and the pipeline is installed. */
  signedIn(): boolean;
}

/** Once per page life, from page load on (actions before sign-in are declined); returns the unlisten. */
export function installDictationRemoteControl(services: DictationRemoteServices): () => void {
  return listenRemoteControl('dictation', (action) => {
    if (!services.signedIn()) {
      declineSignedOut('dictation', action, 'Диктовать можно после входа в аккаунт.');
      return;
    }
    const { phase } = usePipelineStore.getState().state;
    if (action === 'start' || (action === 'toggle' && phase === 'idle')) void startDictation();
    else if (action === 'stop' || (action === 'toggle' && phase === 'recording')) void stopDictation();
    else frontendLog(`remote control: dictation ${action} ignored while ${phase}`);
  });
}
