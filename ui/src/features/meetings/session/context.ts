// What the controller's flows share: the store they act on, the services the page provides, the
// variables of the recording in progress and its timers. The flows live in separate modules
// (recording, sending, processing), so the state they hand each other is kept here in one place.
import type { StoreApi } from 'zustand';
import { apiBase as defaultApiBase } from '../../../shared/api/config';
import { refreshSession as defaultRefreshSession } from '../../../shared/api/apiRequest';
import { getTokens as defaultGetTokens, type TokenPair } from '../../../shared/api/tokens';
import { showNotification } from '../../../shared/desktop';
import { reportTrayState, type TrayState } from '../../../shared/trayState';
import { useProfileStore } from '../../integrations';
import type {
  MeetingListItem,
  MeetingRecording,
  MeetingSessionState,
  MeetingSource,
  SessionPhase,
  StartOptions,
} from '../types';
import { allowsRetry, sessionErrorMessage } from './errorText';

/** What the rest of the main page provides to the controller. */
export interface MeetingSessionServices {
  /** Puts a freshly finalised recording into its list. */
  upsertMeeting(item: MeetingListItem): void;
  /** Changes a listed item in place from a status answer. */
  patchMeeting(source: MeetingSource, id: string, fields: Partial<MeetingListItem>): void;
  /** Fetches a finished record, keeps it on the device and acknowledges it. */
  finishRecord(id: string): Promise<void>;
  /** Shows (and places) or hides the recording panel's window. */
  syncPanel(visible: boolean): void;
  getTokens?: () => TokenPair | null;
  refreshSession?: () => Promise<boolean>;
  apiBase?: () => Promise<string>;
  notify?: (title: string, body: string) => void | Promise<void>;
}

export const TICK_MS = 200;
export const SEND_COUNTDOWN_SECONDS = 5;
export const CHECK_IN_EVERY_MS = 3_600_000;
export const CHECK_IN_ANSWER_SECONDS = 180;
export const MAX_REPLACEMENT_MEETINGS = 2;
export const STATUS_POLL_MS = 5000;
export const MAX_FAILED_POLLS = 24;
export const PROCESSING_START_PROGRESS = 15;
export const DEFAULT_CHUNK_LIMIT = 10_485_760;

// Before installation there is no list to update and no panel window to drive; the flows still run.
const pageDefaults: Required<MeetingSessionServices> = {
  upsertMeeting: () => undefined,
  patchMeeting: () => undefined,
  finishRecord: async () => undefined,
  syncPanel: () => undefined,
  getTokens: defaultGetTokens,
  refreshSession: defaultRefreshSession,
  apiBase: defaultApiBase,
  notify: showNotification,
};

let provided: Required<MeetingSessionServices> = pageDefaults;

export function provideServices(services: MeetingSessionServices): void {
  provided = { ...pageDefaults, ...services };
}

export const services = (): Required<MeetingSessionServices> => provided;

export interface Initiation {
  source: MeetingSource;
  appName?: string;
  noteDate?: string;
  profileId?: string;
}

/** The variables of the one session a page runs; replaced whole for a fresh page life in tests. */
export interface Flow {
  /** A call or meeting start held while the recording notice is open. */
  pendingStart: { source: MeetingSource; options: StartOptions } | null;
  chunkLimit: number;
  /** The last start that reached the service, reused to create a replacement meeting. */
  lastInitiation: Initiation | null;
  /**
   * The last meeting the service created and when (this device's clock): the moment the service
   * lists it under, which its card shows until the list comes from the service again.
   */
  lastCreated: { meetingId: string; at: string } | null;
  /** What "Повторить" sends again; it outlives the upload. */
  lastUpload: { source: MeetingSource; stop: MeetingRecording } | null;
  /** Recorded time before the running span. */
  accumulatedMs: number;
  /** Clock time the running span began; null while paused or not recording. */
  spanStartedAt: number | null;
  nextCheckInMs: number;
  /** `meeting_stop` is on its way: the phase is still "recording" but nothing may act on it. */
  stopping: boolean;
  /** The user cancelled the upload; the flow stops at its next step. */
  uploadCancelled: boolean;
  failedPolls: number;
}

const freshFlow = (): Flow => ({
  pendingStart: null,
  chunkLimit: DEFAULT_CHUNK_LIMIT,
  lastInitiation: null,
  lastCreated: null,
  lastUpload: null,
  accumulatedMs: 0,
  spanStartedAt: null,
  nextCheckInMs: CHECK_IN_EVERY_MS,
  stopping: false,
  uploadCancelled: false,
  failedPolls: 0,
});

export let flow: Flow = freshFlow();

/** Recorded time now, pauses excluded. */
export function recordedMs(): number {
  return flow.accumulatedMs + (flow.spanStartedAt === null ? 0 : Date.now() - flow.spanStartedAt);
}

type TimerName = 'tick' | 'sendCountdown' | 'checkIn' | 'poll';
const timers = new Map<TimerName, ReturnType<typeof setTimeout>>();

/** Replaces the named timer; a cleared timer never fires again. */
export function setTimer(name: TimerName, handle: ReturnType<typeof setTimeout>): void {
  clearTimer(name);
  timers.set(name, handle);
}

export function clearTimer(name: TimerName): void {
  const handle = timers.get(name);
  if (handle === undefined) return;
  // Both kinds share one id space in browsers and in the fake timers, and each clears either.
  clearInterval(handle);
  clearTimeout(handle);
  timers.delete(name);
}

export function hasTimer(name: TimerName): boolean {
  return timers.has(name);
}

export function clearAllTimers(): void {
  for (const name of [...timers.keys()]) clearTimer(name);
}

let store: StoreApi<MeetingSessionState> | null = null;

/** Called once, by the store itself, when it is created. */
export function bindSessionStore(api: StoreApi<MeetingSessionState>): void {
  store = api;
}

export const session = (): MeetingSessionState => store!.getState();

type SessionFields = Partial<
  Pick<MeetingSessionState, 'consentOpen' | 'paused' | 'elapsedMs' | 'checkInSecondsLeft'>
>;

export function patchSession(fields: SessionFields): void {
  store!.setState(fields);
}

const CYCLE_KINDS: readonly SessionPhase['kind'][] = ['recording', 'countdown', 'uploading', 'processing'];

/** Moves to a phase; a recording cycle that ends hands the next one the default routing profile. */
export function setPhase(phase: SessionPhase, fields: SessionFields = {}): void {
  const before = session().phase.kind;
  store!.setState({ phase, ...fields });
  if (phase.kind === 'idle' && CYCLE_KINDS.includes(before)) useProfileStore.getState().resetSelection();
}

export function reportTray(state: TrayState): void {
  reportTrayState('meeting', state);
}

export function goIdle(): void {
  clearAllTimers();
  reportTray('idle');
  setPhase({ kind: 'idle' }, { elapsedMs: 0, paused: false, checkInSecondsLeft: 0 });
}

/** The "error" phase with the failure's sentence; with `mayRetry` the retry rule decides on "Повторить". */
export function fail(error: unknown, mayRetry = false): void {
  clearAllTimers();
  reportTray('error');
  setPhase({ kind: 'error', message: sessionErrorMessage(error), retry: mayRetry && allowsRetry(error) });
}

export function notify(title: string, body: string): void {
  // A notice is a courtesy: one that cannot be shown must not end the flow that sent it.
  try {
    void Promise.resolve(services().notify(title, body)).catch(() => undefined);
  } catch {
    // as above
  }
}

/** For tests: a fresh page life of the controller's variables and timers. */
export function resetFlowForTests(): void {
  clearAllTimers();
  flow = freshFlow();
  provided = pageDefaults;
}
