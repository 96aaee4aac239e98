// From a stopped recording to a meeting the service processes: a few seconds in which the user can
// still cancel, the local copy of the audio, the chunked upload with a fresh token, a new meeting
// when the service's upload session has run out, and the finalise call.
import { isShell } from '../../../shared/bridge';
import { useSettingsStore } from '../../settings';
import {
  journalDiscard,
  meetingCancelUpload,
  meetingSaveAudio,
  meetingUpload,
  type MeetingUploadResult,
} from '../commands';
import { SOURCE_WORDS, type MeetingRecording, type MeetingSource } from '../types';
import {
  MAX_REPLACEMENT_MEETINGS,
  PROCESSING_START_PROGRESS,
  SEND_COUNTDOWN_SECONDS,
  clearAllTimers,
  clearTimer,
  fail,
  flow,
  goIdle,
  notify,
  reportTray,
  services,
  session,
  setPhase,
  setTimer,
} from './context';
import { errorTextOf } from './errorText';
import { createReplacementMeeting, deleteMeeting, finalizeMeeting } from './meetingService';
import { followProcessing } from './processing';

export function beginCountdown(source: MeetingSource, meetingId: string, stop: MeetingRecording): void {
  setPhase({ kind: 'countdown', source, meetingId, stop, secondsLeft: SEND_COUNTDOWN_SECONDS });
  setTimer(
    'sendCountdown',
    setInterval(() => {
      const { phase } = session();
      if (phase.kind !== 'countdown') return;
      if (phase.secondsLeft - 1 > 0) setPhase({ ...phase, secondsLeft: phase.secondsLeft - 1 });
      else sendNow();
    }, 1000),
  );
}

export function sendNow(): void {
  const { phase } = session();
  if (phase.kind !== 'countdown') return;
  clearTimer('sendCountdown');
  void uploadAndFinalise(phase.meetingId, phase.source, phase.stop);
}

export function cancelSend(): void {
  const { phase } = session();
  if (phase.kind !== 'countdown') return;
  goIdle();
  // The meeting was created for audio that will never come; the service would keep it waiting.
  void deleteMeeting(phase.meetingId).catch(() => undefined);
  dropJournal(phase.stop);
}

/** The recording was delivered or given up: its journal on disk has done its work. */
function dropJournal(stop: MeetingRecording): void {
  if (stop.journalId && isShell()) void journalDiscard(stop.journalId).catch(() => undefined);
}

export function cancelUpload(): void {
  const { phase } = session();
  if (phase.kind === 'uploading') {
    // Between two backend uploads (a token refresh, a replacement meeting) there is no upload for the
    // backend to cancel, and the next one would clear its flag: the flow checks this one as well.
    flow.uploadCancelled = true;
    if (isShell()) void meetingCancelUpload().catch(() => undefined);
  } else if (phase.kind === 'processing') {
    goIdle();
  }
}

/** "meeting:upload": the backend's progress, shown only while uploading. */
export function uploadProgress(progress: unknown): void {
  const { phase } = session();
  if (phase.kind === 'uploading' && typeof progress === 'number') setPhase({ kind: 'uploading', progress });
}

function throwIfCancelled(): void {
  if (flow.uploadCancelled) throw 'cancelled';
}

async function uploadPass(meetingId: string): Promise<MeetingUploadResult> {
  if (!isShell()) return { totalChunks: 0 };
  const { apiBase, getTokens, refreshSession } = services();
  const request = {
    apiBase: await apiBase(),
    accessToken: getTokens()?.accessToken ?? '',
    meetingId,
    maxChunkSize: flow.chunkLimit,
  };
  throwIfCancelled();
  try {
    return await meetingUpload(request);
  } catch (error) {
    if (!errorTextOf(error).includes('unauthorized') || !(await refreshSession())) throw error;
    throwIfCancelled();
    return meetingUpload({ ...request, accessToken: getTokens()?.accessToken ?? '' });
  }
}

/** Uploads under the given meeting, or under replacements when its upload session has ended. */
async function uploadWithReplacements(
  source: MeetingSource,
  meetingId: string,
): Promise<{ meetingId: string; totalChunks: number }> {
  let id = meetingId;
  for (let pass = 0; ; pass++) {
    if (isShell() && useSettingsStore.getState().audioRetention !== 'never')
      await meetingSaveAudio(id).catch(() => undefined);
    try {
      const { totalChunks } = await uploadPass(id);
      return { meetingId: id, totalChunks: typeof totalChunks === 'number' ? totalChunks : 0 };
    } catch (error) {
      if (!errorTextOf(error).includes('upload_expired') || pass >= MAX_REPLACEMENT_MEETINGS) throw error;
    }
    throwIfCancelled();
    id = await createReplacementMeeting(source);
    throwIfCancelled();
    setPhase({ kind: 'uploading', progress: 0 });
  }
}

export async function uploadAndFinalise(
  meetingId: string,
  source: MeetingSource,
  stop: MeetingRecording,
): Promise<void> {
  flow.lastUpload = { source, stop };
  flow.uploadCancelled = false;
  clearAllTimers();
  reportTray('processing');
  setPhase({ kind: 'uploading', progress: 0 });
  try {
    await services()
      .refreshSession()
      .catch(() => false);
    throwIfCancelled();
    const uploaded = await uploadWithReplacements(source, meetingId);
    throwIfCancelled();
    const estimatedReadyAt = await finalizeMeeting(uploaded.meetingId, uploaded.totalChunks, stop);
    dropJournal(stop);
    const noteDate = source === 'VOICE_NOTE' ? flow.lastInitiation?.noteDate : undefined;
    services().upsertMeeting({
      id: uploaded.meetingId,
      source,
      status: 'QUEUED',
      title: null,
      // When the service created it, as its list will say, not when its upload ended: the card and
      // the record's header must name the same minute.
      createdAt:
        flow.lastCreated?.meetingId === uploaded.meetingId ? flow.lastCreated.at : new Date().toISOString(),
      durationSeconds: Math.round(stop.durationSec),
      detectedSpeakers: null,
      language: null,
      ...(noteDate !== undefined ? { noteDate } : {}),
    });
    // A cancel that came while finalising is too late to keep the audio back: the service already
    // processes it, and the list follows it from here as after a cancel during processing.
    if (flow.uploadCancelled) {
      goIdle();
      return;
    }
    setPhase({
      kind: 'processing',
      meetingId: uploaded.meetingId,
      status: 'QUEUED',
      progress: PROCESSING_START_PROGRESS,
      estimatedReadyAt,
    });
    followProcessing(uploaded.meetingId, source);
  } catch (error) {
    // A failure that ends an upload the user had already cancelled is that cancel, not an error.
    if (errorTextOf(error).includes('cancelled') || flow.uploadCancelled) {
      goIdle();
      return;
    }
    fail(error, true);
    const phase = session().phase;
    if (phase.kind === 'error' && phase.retry) {
      notify(`${SOURCE_WORDS[source]}: не удалось отправить`, 'Откройте Vocadra и нажмите «Повторить».');
    }
  }
}

export async function retryUpload(): Promise<void> {
  const { phase } = session();
  if (phase.kind !== 'error' || !phase.retry) return;
  const last = flow.lastUpload;
  if (!last) {
    setPhase({ kind: 'error', message: 'Нет записи для повторной отправки', retry: false });
    return;
  }
  flow.uploadCancelled = false;
  setPhase({ kind: 'uploading', progress: 0 });
  reportTray('processing');
  let meetingId: string;
  try {
    meetingId = await createReplacementMeeting(last.source);
  } catch (error) {
    fail(error, true);
    return;
  }
  if (flow.uploadCancelled) {
    goIdle();
    return;
  }
  await uploadAndFinalise(meetingId, last.source, last.stop);
}
