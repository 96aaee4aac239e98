// Noticing a call in another program and offering to record it. While no recording runs, the main
// page asks the backend every few seconds whether some application is using the microphone; when one
// is, the main window shows a banner and the "suggest" window pops up in the corner of the screen.
// Declining puts the offer off until that call is over; a periodic popup that nobody answers comes
// back a few minutes after it was shown.
import { create } from 'zustand';
import { emit, isShell, listen } from '../../shared/bridge';
import { PageEvent } from '../../shared/events';
import { useProfileStore } from '../integrations';
import { useSettingsStore } from '../settings';
import { detectCall, type CallDetection } from './commands';
import { hidePopupWindow, popupHeight, resetPopupWindowForTest, showPopupWindow } from './popupWindow';
import { type CallAction, type CallSuggestion, type SuggestionFrequency } from './types';

export const POLL_INTERVAL_MS = 8000;
/** A periodic popup comes back this long after it was last shown, while the call goes on. */
export const PERIODIC_REPEAT_MS = 300_000;

export interface CallDetectorState {
  /** A call is detected and the offer is not put off; the main window's banner follows this. */
  detected: boolean;
  /** The application in the call, as the backend names it. */
  app: string | null;
  /** The offer was declined for the call that is going on. */
  snoozed: boolean;
  /** Puts the offer off until the call ends: the popup goes now, the banner at the next poll. */
  snooze(): void;
}

export const useCallDetectorStore = create<CallDetectorState>()((set) => ({
  detected: false,
  app: null,
  snoozed: false,
  snooze() {
    set({ snoozed: true });
    hidePopup();
  },
}));

/**
 * What the detection needs of the meeting controller. The page hands it in, so this feature (which the
 * popup's page loads too) stays clear of the meetings one.
 */
export interface CallDetectionDeps {
  /** The controller's phase: the offer is made only while it is "idle" or "error". */
  meetingPhase(): string;
  /** Starts a call recording (the controller takes the profile selected in the profile store). */
  startCall(appName: string | null): void | Promise<unknown>;
  /** Whether someone is signed in: the poller outlives a sign-out, and an offer then could not record. */
  signedIn?(): boolean;
}

// The poller's own variables; only the store's part is observed by views.
let deps: CallDetectionDeps | null = null;
/** A detection was handled since the last reset. */
let callSeen = false;
/** When the last periodic popup was shown; 0 after a reset. */
let lastShown = 0;
let popupShown = false;
/** Raised for every new popup. */
let token = 0;

const NO_CALL: CallDetection = { active: false, app: null };

function hidingPayload(): CallSuggestion {
  return { show: false, app: null, frequency: 'periodic', token, profiles: [], selectedProfileId: null };
}

function showPopup(frequency: SuggestionFrequency): void {
  popupShown = true;
  const profiles = useProfileStore.getState();
  const suggestion: CallSuggestion = {
    show: true,
    app: useCallDetectorStore.getState().app,
    frequency,
    token,
    profiles: profiles.profiles.map(({ id, name, isDefault }) => ({ id, name, isDefault })),
    selectedProfileId: profiles.selectedProfileId(),
  };
  // Told once the window is up, so the card's slide plays where it can be seen. The window steps
  // run one after another and each message waits for its own, so the page hears them in order.
  void showPopupWindow(popupHeight(profiles.profiles.length)).then(() =>
    emit(PageEvent.callSuggest, suggestion),
  );
}

function hidePopup(): void {
  if (!popupShown) return;
  popupShown = false;
  const hiding = hidingPayload();
  void hidePopupWindow().then(() => emit(PageEvent.callSuggest, hiding));
}

function reset(): void {
  const { detected } = useCallDetectorStore.getState();
  if (callSeen || detected) {
    callSeen = false;
    lastShown = 0;
    useCallDetectorStore.setState({ detected: false, app: null, snoozed: false });
  }
  hidePopup();
}

/** One look at whether a call is going on, and what the page shows for it. */
async function pollForCall(): Promise<void> {
  const { suggestCallRecording } = useSettingsStore.getState();
  if (!suggestCallRecording || deps?.signedIn?.() === false) return reset();
  const phase = deps?.meetingPhase() ?? 'idle';
  // A recording under way (or being sent) is no time for an offer; when it ends, the call that may
  // still be going on is offered again as a new one.
  if (phase !== 'idle' && phase !== 'error') return reset();
  let answer: CallDetection;
  try {
    answer = isShell() ? await detectCall() : NO_CALL;
  } catch {
    // Like any refused command: nothing changes, the next poll asks again.
    return;
  }
  if (!answer.active) return reset();

  const { snoozed } = useCallDetectorStore.getState();
  useCallDetectorStore.setState({ detected: !snoozed, app: answer.app });
  if (snoozed) {
    callSeen = true;
    return;
  }
  const first = !callSeen;
  callSeen = true;

  if (useSettingsStore.getState().suggestCallFrequency === 'always') {
    // Sent again at every poll while shown, with the same token: the popup keeps its timer-less card.
    if (!popupShown) token += 1;
    showPopup('always');
    return;
  }
  const now = Date.now();
  if (first || now - lastShown >= PERIODIC_REPEAT_MS) {
    lastShown = now;
    token += 1;
    showPopup('periodic');
  }
}

/**
 * Records the detected call: the popup goes, the chosen profile (when there is one) becomes the
 * profile store's selection, and the controller starts a call recording named after the application.
 */
export function recordDetectedCall(profileId?: string): void {
  hidePopup();
  if (profileId !== undefined) useProfileStore.getState().select(profileId);
  if (!deps) return;
  const { app } = useCallDetectorStore.getState();
  try {
    void Promise.resolve(deps.startCall(app)).catch((error: unknown) =>
      console.error('call recording did not start', error),
    );
  } catch (error) {
    console.error('call recording did not start', error);
  }
}

function onAction(payload: unknown): void {
  if (typeof payload !== 'object' || payload === null) return;
  const { action, profileId } = payload as Partial<CallAction>;
  if (action === 'record')
    recordDetectedCall(typeof profileId === 'string' && profileId !== '' ? profileId : undefined);
  else if (action === 'dismiss') useCallDetectorStore.getState().snooze();
  // No snooze here: a periodic popup nobody answered comes back at its time.
  else if (action === 'timeout') hidePopup();
}

let uninstall: (() => void) | null = null;

/**
 * Once per page life, after sign-in: one poll at once, then one every 8 seconds, and the popup's
 * answers. A later call only replaces the dependencies. Returns what stops it again.
 */
export function installCallDetection(pageDeps: CallDetectionDeps): () => void {
  deps = pageDeps;
  if (uninstall) return uninstall;
  const stopListening = listen(PageEvent.callAction, onAction);
  const timer = setInterval(() => void pollForCall(), POLL_INTERVAL_MS);
  const remove = () => {
    clearInterval(timer);
    stopListening();
    if (uninstall === remove) uninstall = null;
  };
  uninstall = remove;
  void pollForCall();
  return remove;
}

/** For tests: a fresh page life (nothing installed, nothing seen, no popup). */
export function resetCallDetectionForTest(): void {
  uninstall?.();
  deps = null;
  callSeen = false;
  lastShown = 0;
  popupShown = false;
  token = 0;
  resetPopupWindowForTest();
  useCallDetectorStore.setState({ detected: false, app: null, snoozed: false });
}
