// A recording that a program ending in the middle of it left behind in its journal, sent the way a
// stopped one is: a new meeting, the chunked upload, finalising and processing. The journal stays on
// disk until the service has the audio, so a failure here loses nothing.
import { journalRecover, type PendingJournal } from '../commands';
import { SOURCE_WORDS, type MeetingRecording, type MeetingSource } from '../types';
import { clearAllTimers, goIdle, session, setPhase } from './context';
import { errorTextOf, sessionErrorMessage } from './errorText';
import { createMeeting, deleteMeeting, localDate } from './meetingService';
import { uploadAndFinalise } from './sending';

/** The source a journal names, as the controller knows sources; an unknown one is sent as a meeting. */
export function recoveredSource(journal: PendingJournal): MeetingSource {
  return Object.hasOwn(SOURCE_WORDS, journal.source) ? journal.source : 'IN_PERSON';
}

const RECOVERY_MESSAGES: readonly [string, string][] = [
  ['recording_in_progress', 'Сначала завершите текущую запись'],
  ['journal_damaged', 'Запись повреждена, восстановить её нельзя'],
  ['journal_unsupported', 'Запись сделана более новой версией Vocadra'],
  ['journal_not_found', 'Этой записи уже нет'],
];

/** The sentence for a recovery that could not be handed to the upload. */
export function recoveryErrorMessage(error: unknown): string {
  const text = errorTextOf(error);
  const known = RECOVERY_MESSAGES.find(([code]) => text.includes(code));
  return known ? known[1] : sessionErrorMessage(error);
}

/**
 * Hands a left-behind recording to the upload. Resolves once the upload has begun (it then runs and
 * fails like any other, with "Повторить"); rejects with a sentence when it could not begin, leaving
 * the controller as it was.
 */
export async function sendRecovered(journal: PendingJournal): Promise<void> {
  const { phase } = session();
  if (phase.kind !== 'idle' && phase.kind !== 'error' && phase.kind !== 'processing')
    throw recoveryErrorMessage('recording_in_progress');
  const source = recoveredSource(journal);
  // From here no recording may start: it would replace the recovered audio the backend now holds.
  clearAllTimers();
  setPhase({ kind: 'preparing' });
  let stop: MeetingRecording;
  let meetingId: string;
  try {
    stop = await journalRecover(journal.id);
    const noteDate = localDate(new Date(journal.startedAt));
    meetingId = await createMeeting(source, source === 'VOICE_NOTE' ? { noteDate } : {});
  } catch (error) {
    goIdle();
    throw recoveryErrorMessage(error);
  }
  // The meeting the interrupted recording had opened still waits for audio that will come elsewhere.
  if (journal.meetingId) void deleteMeeting(journal.meetingId).catch(() => undefined);
  void uploadAndFinalise(meetingId, source, { ...stop, journalId: journal.id });
}
