// The backend's answer to "is some program in a call right now": which application is using the
// microphone (or, for the known conferencing programs and browsers, the camera) at this moment.
import { invoke } from '../../shared/bridge';

export interface CallDetection {
  active: boolean;
  /** The application's name; null when `active` is false. */
  app: string | null;
}

/** Never rejects inside the shell: whatever the backend cannot read counts as no call. */
export function detectCall(): Promise<CallDetection> {
  return invoke<CallDetection>('detect_call', {});
}
