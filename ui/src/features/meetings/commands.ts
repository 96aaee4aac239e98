// The backend's meeting commands: recording a call or a meeting, uploading it in chunks, and the
// local cache of meeting recordings. Failures reject with the backend's error code as text.
import { invoke } from '../../shared/bridge';

/** A call is recorded in stereo (microphone left, the system's sound right); the others in mono. */
export type MeetingSource = 'CALL' | 'IN_PERSON' | 'VOICE_NOTE';

export interface MeetingRecording {
  durationSec: number;
  fileSize: number;
  channelLayout: 'stereo' | 'mono';
  sampleRate: number;
  /** The recording's journal on disk, kept until the recording is delivered or given up. */
  journalId?: string;
}

/** A recording's journal left behind by a program that ended while recording. */
export interface PendingJournal {
  id: string;
  source: MeetingSource;
  durationSec: number;
  /** Unix milliseconds. */
  startedAt: number;
  channels: number;
  meetingId?: string;
}

export interface MeetingUploadRequest {
  apiBase: string;
  accessToken: string;
  meetingId: string;
  /** Bytes per chunk; the backend keeps it within its own bounds. */
  maxChunkSize: number;
}

export interface MeetingUploadResult {
  totalChunks: number;
}

export interface AudioCacheStats {
  count: number;
  bytes: number;
  /** Kept dictations of every account on this device, counted apart from the recordings above. */
  keptDictations: number;
  keptDictationBytes: number;
}

export interface ClearedAudio {
  /** How many kept dictations went with the recordings. */
  keptDictations: number;
}

/** Starts recording from the default microphone; a recording already running keeps its source. */
export function meetingStart(source: MeetingSource): Promise<void> {
  return invoke<void>('meeting_start', { source });
}

export function meetingPause(): Promise<void> {
  return invoke<void>('meeting_pause', {});
}

export function meetingResume(): Promise<void> {
  return invoke<void>('meeting_resume', {});
}

/** Ends the recording and keeps it as the one `meetingUpload` and `meetingSaveAudio` use. */
export function meetingStop(): Promise<MeetingRecording> {
  return invoke<MeetingRecording>('meeting_stop', {});
}

/** Sends the last recording in chunks; progress comes as "meeting:upload" events meanwhile. */
export function meetingUpload(request: MeetingUploadRequest): Promise<MeetingUploadResult> {
  return invoke<MeetingUploadResult>('meeting_upload', request);
}

/** Asks the running upload to stop before its next chunk; it then rejects with "cancelled". */
export function meetingCancelUpload(): Promise<void> {
  return invoke<void>('meeting_cancel_upload', {});
}

/** Keeps a copy of the last recording in the audio cache under the meeting's id. */
export function meetingSaveAudio(meetingId: string): Promise<void> {
  return invoke<void>('meeting_save_audio', { meetingId });
}

/** How many recordings the cache holds and their size. */
export function audioStats(): Promise<AudioCacheStats> {
  return invoke<AudioCacheStats>('audio_stats', {});
}

/** Deletes every cached recording, the journals left behind and every kept dictation on this device. */
export function clearAudio(): Promise<ClearedAudio> {
  return invoke<ClearedAudio>('clear_audio', {});
}

/** Deletes the cached recordings older than `maxAgeSecs`; 0 deletes them all. */
export function evictAudio(maxAgeSecs: number): Promise<void> {
  return invoke<void>('evict_audio', { maxAgeSecs });
}

/** Writes the service's meeting id into the journal of the recording in progress. */
export function journalSetMeeting(meetingId: string): Promise<void> {
  return invoke<void>('journal_set_meeting', { meetingId });
}

/** The oldest journal a program that ended while recording left behind, or null. */
export function journalPending(): Promise<PendingJournal | null> {
  return invoke<PendingJournal | null>('journal_pending', {});
}

/** Rebuilds a left-behind journal's recording as the one `meetingUpload` sends next. */
export function journalRecover(id: string): Promise<MeetingRecording> {
  return invoke<MeetingRecording>('journal_recover', { id });
}

/** Deletes a journal once its recording was delivered or given up; an unknown id is fine. */
export function journalDiscard(id: string): Promise<void> {
  return invoke<void>('journal_discard', { id });
}
