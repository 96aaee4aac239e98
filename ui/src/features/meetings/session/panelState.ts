// What the recording panel shows, derived from the session and the two integration stores. The
// panel has no logic of its own, so every member it renders is decided here.
import type { IntegrationState, ProfileState } from '../../integrations';
import type { MeetingSessionState, RecPanelState } from '../types';

type Session = Pick<MeetingSessionState, 'phase' | 'paused' | 'elapsedMs' | 'checkInSecondsLeft'>;

export function recPanelState(
  session: Session,
  profiles: Pick<ProfileState, 'selectedProfile' | 'defaultProfileId'>,
  integrations: Pick<IntegrationState, 'asana'>,
): RecPanelState {
  const { phase } = session;
  const profile = profiles.selectedProfile();
  const state: RecPanelState = {
    visible: false,
    kind: 'idle',
    source: null,
    elapsedMs: 0,
    paused: false,
    progress: 0,
    asanaConnected: integrations.asana?.connected === true,
    asanaAutoPush: profile?.asanaAutoPush === true,
    asanaEligible: false,
    profileName:
      profile && !profile.isDefault && profile.id !== profiles.defaultProfileId ? profile.name : null,
  };
  switch (phase.kind) {
    case 'recording':
      Object.assign(state, {
        visible: true,
        kind: 'recording',
        source: phase.source,
        // The panel shows whole seconds; a state that changes only when they do is sent only then.
        elapsedMs: Math.floor(session.elapsedMs / 1000) * 1000,
        paused: session.paused,
        asanaEligible: phase.source !== 'VOICE_NOTE',
      });
      if (session.checkInSecondsLeft > 0) state.checkInSecondsLeft = session.checkInSecondsLeft;
      break;
    case 'countdown':
      Object.assign(state, {
        visible: true,
        kind: 'countdown',
        source: phase.source,
        secondsLeft: phase.secondsLeft,
      });
      break;
    case 'uploading':
    case 'processing':
      Object.assign(state, { visible: true, kind: phase.kind, progress: phase.progress });
      break;
  }
  return state;
}
