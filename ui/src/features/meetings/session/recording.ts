// Starting, timing, pausing and stopping a recording: the recording notice that must be accepted
// before the first call or meeting, the recorded time that leaves pauses out, and the hourly
// question that stops a call nobody remembered to stop.
import { isShell } from '../../../shared/bridge';
import { useSettingsStore } from '../../settings';
import { journalSetMeeting, meetingPause, meetingResume, meetingStart, meetingStop } from '../commands';
import type { MeetingRecording, MeetingSource, StartOptions } from '../types';
import {
  CHECK_IN_ANSWER_SECONDS,
  CHECK_IN_EVERY_MS,
  TICK_MS,
  clearAllTimers,
  clearTimer,
  fail,
  flow,
  hasTimer,
  notify,
  patchSession,
  recordedMs,
  reportTray,
  session,
  setPhase,
  setTimer,
} from './context';
import { createMeeting } from './meetingService';
import { beginCountdown, uploadAndFinalise } from './sending';

const needsConsent = (source: MeetingSource) => source !== 'VOICE_NOTE';

function recordingPhase() {
  const { phase } = session();
  return phase.kind === 'recording' && !flow.stopping ? phase : null;
}

export async function start(source: MeetingSource, options: StartOptions = {}): Promise<void> {
  const { phase } = session();
  // A new call may come while the last one is still being processed (minutes, for a long one): the
  // section offers "Записать" then, so it starts. Following the old meeting ends here without passing
  // through "idle", which would drop the routing profile just chosen for the new one; the list keeps
  // polling that meeting's status.
  if (phase.kind !== 'idle' && phase.kind !== 'error' && phase.kind !== 'processing') return;
  if (needsConsent(source) && !useSettingsStore.getState().meetingConsentGiven) {
    flow.pendingStart = { source, options };
    patchSession({ consentOpen: true });
    return;
  }
  clearAllTimers();
  reportTray('idle');
  setPhase({ kind: 'preparing' }, { elapsedMs: 0 });
  let meetingId: string;
  try {
    meetingId = await createMeeting(source, options);
    if (isShell()) await meetingStart(source);
  } catch (error) {
    fail(error);
    return;
  }
  // Should the program be killed, the journal names the meeting it leaves waiting for audio, so its
  // recovery (sent as a new meeting, or deleted) can give that one up. Without it only that is lost.
  if (isShell()) void journalSetMeeting(meetingId).catch(() => undefined);
  flow.accumulatedMs = 0;
  flow.spanStartedAt = Date.now();
  flow.nextCheckInMs = CHECK_IN_EVERY_MS;
  reportTray('recording');
  setPhase({ kind: 'recording', source, meetingId }, { elapsedMs: 0, paused: false, checkInSecondsLeft: 0 });
  startTick();
}

function startTick(): void {
  setTimer('tick', setInterval(tick, TICK_MS));
}

function tick(): void {
  const phase = recordingPhase();
  if (!phase || session().paused) return;
  const elapsedMs = recordedMs();
  // Whatever shows the time shows whole seconds: the store changes only when they do.
  if (Math.floor(elapsedMs / 1000) !== Math.floor(session().elapsedMs / 1000)) patchSession({ elapsedMs });
  if (needsConsent(phase.source) && !hasTimer('checkIn') && elapsedMs >= flow.nextCheckInMs) beginCheckIn();
}

function beginCheckIn(): void {
  patchSession({ checkInSecondsLeft: CHECK_IN_ANSWER_SECONDS });
  notify(
    'Созвон ещё идёт?',
    `Подтвердите в панели записи — иначе запись остановится через ${CHECK_IN_ANSWER_SECONDS / 60} мин.`,
  );
  setTimer(
    'checkIn',
    setInterval(() => {
      const left = session().checkInSecondsLeft - 1;
      if (left > 0) {
        patchSession({ checkInSecondsLeft: left });
        return;
      }
      clearTimer('checkIn');
      patchSession({ checkInSecondsLeft: 0 });
      if (recordingPhase()) void stop();
    }, 1000),
  );
}

export function confirmCheckIn(): void {
  if (!hasTimer('checkIn')) return;
  clearTimer('checkIn');
  flow.nextCheckInMs = recordedMs() + CHECK_IN_EVERY_MS;
  patchSession({ checkInSecondsLeft: 0 });
}

export function pause(): void {
  if (!recordingPhase() || session().paused) return;
  if (isShell()) void meetingPause().catch(() => undefined);
  flow.accumulatedMs = recordedMs();
  flow.spanStartedAt = null;
  clearTimer('tick');
  patchSession({ paused: true, elapsedMs: flow.accumulatedMs });
}

export function resume(): void {
  if (!recordingPhase() || !session().paused) return;
  if (isShell()) void meetingResume().catch(() => undefined);
  flow.spanStartedAt = Date.now();
  patchSession({ paused: false });
  startTick();
}

export async function stop(): Promise<void> {
  const phase = recordingPhase();
  if (!phase) return;
  const pageSeconds = recordedMs() / 1000;
  flow.stopping = true;
  clearAllTimers();
  flow.accumulatedMs = recordedMs();
  flow.spanStartedAt = null;
  reportTray('processing');
  patchSession({ paused: false, checkInSecondsLeft: 0 });
  let result: MeetingRecording;
  try {
    result = isShell()
      ? await meetingStop()
      : {
          durationSec: pageSeconds,
          fileSize: 0,
          channelLayout: phase.source === 'CALL' ? 'stereo' : 'mono',
          sampleRate: 16000,
        };
  } catch (error) {
    fail(error);
    return;
  } finally {
    flow.stopping = false;
  }
  // The returned promise ends with the recording; sending it goes on by itself.
  if (phase.source === 'VOICE_NOTE') void uploadAndFinalise(phase.meetingId, phase.source, result);
  else beginCountdown(phase.source, phase.meetingId, result);
}

export function confirmConsent(): void {
  useSettingsStore.getState().set('meetingConsentGiven', true);
  const pending = flow.pendingStart;
  flow.pendingStart = null;
  patchSession({ consentOpen: false });
  if (pending) void start(pending.source, pending.options);
}

export function cancelConsent(): void {
  flow.pendingStart = null;
  patchSession({ consentOpen: false });
}

export function dismissError(): void {
  if (session().phase.kind !== 'error') return;
  reportTray('idle');
  setPhase({ kind: 'idle' }, { elapsedMs: 0 });
}
