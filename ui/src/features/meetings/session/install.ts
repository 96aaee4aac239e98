// The controller's place in the main page: the events it answers (the recording panel's buttons,
// upload progress, the note hotkey) and the panel state it publishes after every change of the
// session, of the routing profile or of the Asana link.
import { emit, listen } from '../../../shared/bridge';
import { BackendEvent, PageEvent } from '../../../shared/events';
import { useIntegrationStore, useProfileStore } from '../../integrations';
import type { PanelControl } from '../types';
import {
  notify,
  provideServices,
  resetFlowForTests,
  reportTray,
  services,
  session,
  setPhase,
  type MeetingSessionServices,
} from './context';
import { localDate } from './meetingService';
import { recPanelState } from './panelState';
import { uploadProgress } from './sending';
import { useMeetingSessionStore } from './sessionStore';

const ACTIONS: Record<string, (control: PanelControl) => void> = {
  stop: () => void session().stop(),
  pause: () => session().pause(),
  resume: () => session().resume(),
  cancel: () => (session().phase.kind === 'countdown' ? session().cancelSend() : session().cancelUpload()),
  send: () => session().sendNow(),
  checkin: () => session().confirmCheckIn(),
  autopush: (control) => void switchAutoPush(control.value === true),
};

async function switchAutoPush(on: boolean): Promise<void> {
  const profiles = useProfileStore.getState();
  const profile = profiles.selectedProfile();
  if (!profile) return;
  const before = profile.asanaAutoPush;
  profiles.patchLocal(profile.id, { asanaAutoPush: on });
  try {
    await profiles.update(profile.id, { asanaAutoPush: on });
  } catch {
    useProfileStore.getState().patchLocal(profile.id, { asanaAutoPush: before });
    notify('Не удалось сохранить настройку Asana', 'Проверьте интернет и попробуйте снова.');
  }
}

function onControl(payload: unknown): void {
  if (typeof payload !== 'object' || payload === null) return;
  const control = payload as PanelControl;
  if (Object.hasOwn(ACTIONS, control.action)) ACTIONS[control.action]!(control);
}

function onNoteStart(): void {
  const { phase } = session();
  if (phase.kind === 'idle' || phase.kind === 'error')
    void session().start('VOICE_NOTE', { noteDate: localDate() });
}

function onNoteStop(): void {
  const { phase } = session();
  if (phase.kind === 'recording' && phase.source === 'VOICE_NOTE') void session().stop();
}

let panelSynced: boolean | null = null;
// What the panel was last sent: the stores change more often than what it shows, and each event has
// the panel's page drawn again.
let panelSent: string | null = null;

function publishPanel(): void {
  const state = recPanelState(session(), useProfileStore.getState(), useIntegrationStore.getState());
  const sent = JSON.stringify(state);
  if (sent !== panelSent) emit(PageEvent.meetingRec, state);
  panelSent = sent;
  if (state.visible === panelSynced) return;
  panelSynced = state.visible;
  // The panel's window is a convenience: failing to move it must not break the publishing.
  try {
    void Promise.resolve(services().syncPanel(state.visible)).catch(() => undefined);
  } catch {
    // as above
  }
}

let uninstall: (() => void) | null = null;

/**
 * Once per page life, after sign-in: the event listeners and the panel state publisher. A later call
 * only replaces the services. Returns what removes them again.
 */
export function installMeetingSession(pageServices: MeetingSessionServices): () => void {
  provideServices(pageServices);
  if (uninstall) return uninstall;
  const stops = [
    listen(PageEvent.meetingControl, onControl),
    listen<{ progress?: unknown } | null>(BackendEvent.meetingUpload, (payload) =>
      uploadProgress(payload?.progress),
    ),
    listen(BackendEvent.noteStart, onNoteStart),
    listen(BackendEvent.noteStop, onNoteStop),
    useMeetingSessionStore.subscribe(publishPanel),
    useProfileStore.subscribe(publishPanel),
    useIntegrationStore.subscribe(publishPanel),
  ];
  const remove = () => {
    for (const stopListening of stops) stopListening();
    if (uninstall !== remove) return;
    uninstall = null;
    panelSynced = null;
    panelSent = null;
  };
  uninstall = remove;
  publishPanel();
  void useIntegrationStore
    .getState()
    .refresh()
    .catch(() => undefined);
  return remove;
}

/** For tests: a fresh page life (no listeners, idle, nothing remembered). */
export function resetMeetingSessionForTests(): void {
  uninstall?.();
  resetFlowForTests();
  reportTray('idle');
  setPhase({ kind: 'idle' }, { consentOpen: false, paused: false, elapsedMs: 0, checkInSecondsLeft: 0 });
}
