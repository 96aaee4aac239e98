// The controller's calls to the service: creating a meeting, finalising it once its audio is
// uploaded, asking how its processing goes, and deleting one the user decided not to send.
import { apiRequest } from '../../../shared/api/apiRequest';
import { useProfileStore } from '../../integrations';
import type { MeetingRecording, MeetingSource, MeetingStatusAnswer, StartOptions } from '../types';
import { flow, type Initiation } from './context';

interface InitiateAnswer {
  meetingId?: unknown;
  maxChunkSize?: unknown;
}

interface FinalizeAnswer {
  estimatedReadyAt?: unknown;
}

const meetingPath = (id: string) => `/v1/meeting/${encodeURIComponent(id)}`;

function timeZone(): string | undefined {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || undefined;
  } catch {
    return undefined;
  }
}

/** A local calendar date as YYYY-MM-DD. */
export function localDate(at: Date = new Date()): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${at.getFullYear()}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}`;
}

async function initiate(initiation: Initiation): Promise<string> {
  const body: Record<string, string> = { source: initiation.source };
  if (initiation.appName !== undefined) body.appName = initiation.appName;
  const zone = timeZone();
  if (zone !== undefined) body.timezone = zone;
  if (initiation.noteDate !== undefined) body.noteDate = initiation.noteDate;
  if (initiation.profileId !== undefined) body.profileId = initiation.profileId;
  const asked = new Date().toISOString();
  const answer = await apiRequest<InitiateAnswer | undefined>('/v1/meeting/initiate', {
    method: 'POST',
    json: body,
    hw: true,
  });
  const { meetingId, maxChunkSize } = answer ?? {};
  if (typeof maxChunkSize === 'number' && maxChunkSize > 0) flow.chunkLimit = maxChunkSize;
  // Without an id there is nothing to upload to; recording anyway would only lose the audio later.
  if (typeof meetingId !== 'string' || meetingId === '') throw 'Сервис не создал запись — попробуйте ещё раз';
  flow.lastCreated = { meetingId, at: asked };
  return meetingId;
}

/** Creates the meeting a new recording goes to, and remembers how it was asked for. */
export function createMeeting(source: MeetingSource, options: StartOptions): Promise<string> {
  const initiation: Initiation = { source };
  if (options.appName !== undefined) initiation.appName = options.appName;
  if (source === 'VOICE_NOTE') {
    if (options.noteDate !== undefined) initiation.noteDate = options.noteDate;
  } else {
    const profileId = useProfileStore.getState().selectedProfileId();
    if (profileId !== null) initiation.profileId = profileId;
  }
  flow.lastInitiation = initiation;
  return initiate(initiation);
}

/** A new meeting for audio whose upload session ended, asked for like the last start. */
export function createReplacementMeeting(source: MeetingSource): Promise<string> {
  const { appName, noteDate, profileId } = flow.lastInitiation ?? {};
  return initiate({ source, appName, noteDate, profileId });
}

export async function finalizeMeeting(
  id: string,
  totalChunks: number,
  stop: MeetingRecording,
): Promise<string | null> {
  const answer = await apiRequest<FinalizeAnswer | undefined>(`${meetingPath(id)}/finalize`, {
    method: 'POST',
    json: {
      totalChunks,
      durationSec: Math.max(1, Math.round(stop.durationSec)),
      fileSize: stop.fileSize,
      channelLayout: stop.channelLayout,
    },
  });
  return typeof answer?.estimatedReadyAt === 'string' ? answer.estimatedReadyAt : null;
}

export function meetingStatus(id: string): Promise<MeetingStatusAnswer> {
  return apiRequest<MeetingStatusAnswer>(`${meetingPath(id)}/status`);
}

export async function deleteMeeting(id: string): Promise<void> {
  await apiRequest(meetingPath(id), { method: 'DELETE' });
}
