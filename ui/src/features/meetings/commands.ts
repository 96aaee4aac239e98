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

/** Deletes every cached recording. */
export function clearAudio(): Promise<void> {
  return invoke<void>('clear_audio', {});
}

/** Deletes the cached recordings older than `maxAgeSecs`; 0 deletes them all. */
export function evictAudio(maxAgeSecs: number): Promise<void> {
  return invoke<void>('evict_audio', { maxAgeSecs });
}
