// What the meeting pieces share: the records the service keeps, the controller's phases and the
// state it sends to the recording panel. The controller, the panel and the sections each own their
// logic; these shapes are the contract between them.
import type { MeetingRecording, MeetingSource, PendingJournal } from './commands';

export type { MeetingRecording, MeetingSource };

export type MeetingStatus =
  'UPLOADING' | 'QUEUED' | 'TRANSCRIBING' | 'SUMMARIZING' | 'DONE' | 'FAILED' | 'EXPIRED';

export const FINAL_STATUSES: readonly MeetingStatus[] = ['DONE', 'FAILED', 'EXPIRED'];

/** The words for a kind of recording in notifications and on the panel. */
export const SOURCE_WORDS: Readonly<Record<MeetingSource, string>> = {
  CALL: 'Созвон',
  IN_PERSON: 'Встреча',
  VOICE_NOTE: 'Заметка',
};

/** One element of a list answer, or what the controller inserts after finalising a recording. */
export interface MeetingListItem {
  /** Read from `meetingId` when the answer has no `id`; '' when it has neither. */
  id: string;
  source: MeetingSource;
  status: MeetingStatus;
  title: string | null;
  /** ISO 8601. */
  createdAt: string;
  durationSeconds: number | null;
  detectedSpeakers: number | null;
  language: string | null;
  /** YYYY-MM-DD, notes only. */
  noteDate?: string;
  /** Kept by the page: the `error` text of the latest status answer. */
  failureCode?: string;
}

/** GET /v1/meeting/{id}/status; a missing member leaves the item's value as it was. */
export interface MeetingStatusAnswer {
  status: MeetingStatus;
  progress?: number;
  title?: string | null;
  durationSeconds?: number | null;
  detectedSpeakers?: number | null;
  error?: string | null;
  estimatedReadyAt?: string | null;
}

export interface TranscriptSegment {
  speakerId?: string;
  speaker?: string;
  text: string;
  startSeconds?: number;
  start?: number;
}

export interface TranscriptSpeaker {
  id?: string;
  channelHint?: 'user' | 'system' | string;
}

export interface MeetingTask {
  title: string;
  description?: string;
  ownerHint?: string;
  dueOn?: string;
  importance?: string;
  quote?: string;
  confidence?: number | string;
}

export interface MeetingSummary {
  text?: string;
  keyPoints?: string[];
  tasks?: MeetingTask[];
  actionItems?: (string | MeetingTask)[];
}

/** GET /v1/meeting/{id}, kept whole as the device copy (plus the Asana fields). */
export interface MeetingDetail extends Partial<Omit<MeetingListItem, 'id'>> {
  id?: string;
  meetingId?: string;
  transcript?: TranscriptSegment[] | { segments?: TranscriptSegment[]; speakers?: TranscriptSpeaker[] };
  summary?: MeetingSummary | null;
  verboseText?: string | null;
  asanaSyncedAt?: string;
  asanaProjectName?: string | null;
}

/** Where the controller stands; `kind` names the variant. */
export type SessionPhase =
  | { kind: 'idle' }
  | { kind: 'preparing' }
  | { kind: 'recording'; source: MeetingSource; meetingId: string }
  | {
      kind: 'countdown';
      source: MeetingSource;
      meetingId: string;
      stop: MeetingRecording;
      secondsLeft: number;
    }
  | { kind: 'uploading'; progress: number }
  | {
      kind: 'processing';
      meetingId: string;
      status: MeetingStatus;
      progress: number;
      estimatedReadyAt: string | null;
    }
  | { kind: 'error'; message: string; retry?: boolean };

/** The payload of "meeting:rec": everything the recording panel shows. */
export interface RecPanelState {
  visible: boolean;
  kind: 'idle' | 'recording' | 'countdown' | 'uploading' | 'processing';
  source: MeetingSource | null;
  elapsedMs: number;
  paused: boolean;
  progress: number;
  checkInSecondsLeft?: number;
  secondsLeft?: number;
  asanaConnected: boolean;
  asanaAutoPush: boolean;
  asanaEligible: boolean;
  profileName: string | null;
}

/** What the panel shows before the first "meeting:rec" and for an event without a payload. */
export const HIDDEN_REC_PANEL: Readonly<RecPanelState> = Object.freeze({
  visible: false,
  kind: 'idle',
  source: null,
  elapsedMs: 0,
  paused: false,
  progress: 0,
  asanaConnected: false,
  asanaAutoPush: false,
  asanaEligible: false,
  profileName: null,
});

export type PanelAction = 'pause' | 'resume' | 'stop' | 'send' | 'cancel' | 'checkin' | 'autopush';

/** The payload of "meeting:control"; `value` only with "autopush". */
export interface PanelControl {
  action: PanelAction;
  value?: boolean;
}

/** Options of a start; `noteDate` (YYYY-MM-DD) only for notes. */
export interface StartOptions {
  appName?: string;
  noteDate?: string;
}

/**
 * The meeting session controller's store (`useMeetingSessionStore`): the state every view renders and
 * the operations the sections, the panel's actions, the note hotkey and the call suggestion call.
 */
export interface MeetingSessionState {
  phase: SessionPhase;
  /** The recording notice is shown; a call or meeting start waits for it. */
  consentOpen: boolean;
  paused: boolean;
  /** Recorded time, pauses excluded. */
  elapsedMs: number;
  /** Seconds left to answer the hourly check-in; 0 when none is pending. */
  checkInSecondsLeft: number;
  start(source: MeetingSource, options?: StartOptions): Promise<void>;
  stop(): Promise<void>;
  pause(): void;
  resume(): void;
  cancelUpload(): void;
  retryUpload(): Promise<void>;
  cancelSend(): void;
  sendNow(): void;
  confirmConsent(): void;
  cancelConsent(): void;
  dismissError(): void;
  confirmCheckIn(): void;
  /** Sends a recording left behind by a program that ended while recording; rejects with a sentence. */
  sendRecovered(journal: PendingJournal): Promise<void>;
}
