// Following a finalised meeting until the service has processed it: a status request every few
// seconds, the list item kept up to date, the finished record kept on the device, and a notice either
// way. A network that stays away ends the following, never the service's processing.
import {
  FINAL_STATUSES,
  SOURCE_WORDS,
  type MeetingListItem,
  type MeetingSource,
  type MeetingStatusAnswer,
} from '../types';
import {
  MAX_FAILED_POLLS,
  STATUS_POLL_MS,
  clearTimer,
  fail,
  flow,
  goIdle,
  notify,
  services,
  session,
  setPhase,
  setTimer,
} from './context';
import { meetingStatus } from './meetingService';

const NOT_FOUND_MESSAGE = 'Запись не найдена на сервере';
const UNREACHABLE_MESSAGE = 'Не удалось получить статус обработки — проверьте сеть';

export function followProcessing(meetingId: string, source: MeetingSource): void {
  flow.failedPolls = 0;
  schedulePoll(meetingId, source);
}

function schedulePoll(meetingId: string, source: MeetingSource): void {
  setTimer(
    'poll',
    setTimeout(() => void poll(meetingId, source), STATUS_POLL_MS),
  );
}

// A cancel or a new cycle may have come while a request was on its way; its answer is then stale.
function stillFollowing(meetingId: string) {
  const { phase } = session();
  return phase.kind === 'processing' && phase.meetingId === meetingId ? phase : null;
}

function listFields(answer: MeetingStatusAnswer): Partial<MeetingListItem> {
  const fields: Partial<MeetingListItem> = { status: answer.status };
  if (typeof answer.title === 'string') fields.title = answer.title;
  if (typeof answer.detectedSpeakers === 'number') fields.detectedSpeakers = answer.detectedSpeakers;
  if (typeof answer.error === 'string') fields.failureCode = answer.error;
  return fields;
}

async function poll(meetingId: string, source: MeetingSource): Promise<void> {
  clearTimer('poll');
  let answer: MeetingStatusAnswer;
  try {
    answer = await meetingStatus(meetingId);
    if (typeof answer?.status !== 'string') throw 'status answer without a status';
  } catch (error) {
    if (!stillFollowing(meetingId)) return;
    flow.failedPolls += 1;
    const code = typeof error === 'object' && error !== null ? (error as { code?: unknown }).code : undefined;
    if (code === 'not_found') fail(NOT_FOUND_MESSAGE);
    else if (flow.failedPolls >= MAX_FAILED_POLLS) fail(UNREACHABLE_MESSAGE);
    else schedulePoll(meetingId, source);
    return;
  }
  const phase = stillFollowing(meetingId);
  if (!phase) return;
  flow.failedPolls = 0;
  setPhase({
    ...phase,
    status: answer.status,
    progress: typeof answer.progress === 'number' ? answer.progress : phase.progress,
  });
  services().patchMeeting(source, meetingId, listFields(answer));
  if (!FINAL_STATUSES.includes(answer.status)) {
    schedulePoll(meetingId, source);
    return;
  }
  const word = SOURCE_WORDS[source];
  if (answer.status === 'DONE') {
    await services()
      .finishRecord(meetingId)
      .catch(() => undefined);
    if (!stillFollowing(meetingId)) return;
  }
  goIdle();
  if (answer.status === 'DONE') notify(`${word} готов`, 'Конспект и задачи готовы — откройте Vocadra.');
  else notify(`${word}: обработка не удалась`, answer.error || 'Запись не обработана.');
}
