// The main page's side of a dictation: hotkey events drive the recording, the recording goes to the
// service, the answer is pasted where the user types and kept in the history. Every failure ends in
// the "error" phase with one short message and a reset after a fixed delay, so the pipeline can
// never stay stuck in a processing phase.
import { emit, listen } from '../../shared/bridge';
import { BackendEvent, PageEvent } from '../../shared/events';
import { frontendLog } from '../../shared/diagnostics';
import { apiBase as defaultApiBase } from '../../shared/api/config';
import { deviceHash as defaultDeviceHash } from '../../shared/api/deviceHash';
import { refreshSession as defaultRefreshSession } from '../../shared/api/apiRequest';
import { getTokens as defaultGetTokens, type TokenPair } from '../../shared/api/tokens';
import { reportTrayState } from '../../shared/trayState';
import { currentSettings } from '../settings';
import {
  cancelDictation,
  dictate,
  paste,
  prewarmAudio,
  setInputDevice,
  startRecording,
  stopRecording,
} from './commands';
import { forgetKeptDictation, keepFailedDictation, useKeptStore } from './keptDictations';
import { forgetHudWindowForTests, syncHud } from './hudPlacement';
import { dictateErrorMessage } from './dictateMessages';
import { errorText, micMessage } from './micMessages';
import { usePipelineStore } from './pipelineStore';
import type { PipelineState } from './pipelineState';
import { playReadySound } from './readySound';

/** One finished dictation, as the history keeps it. */
export interface DictationEntry {
  /** Random UUID made when the entry was added. */
  id: string;
  /** When the entry was added: ISO 8601 in UTC with milliseconds. */
  date: string;
  /** Length of the recording in seconds. */
  durationSec: number;
  /** The recognised text before clean-up. */
  rawText: string;
  /** The text after clean-up, as it was pasted. */
  cleanedText: string;
  /** The application the text went to, when known. */
  appName: string | null;
  /** The service could not clean the text up, so `cleanedText` is the uncleaned one. */
  cleanupFailed: boolean;
  /** No program took the paste: the text was left on the clipboard for the user. */
  notPasted?: boolean;
}

/** What the pipeline needs from the rest of the page; the page's assembly provides it. */
export interface PipelineServices {
  addHistory(entry: DictationEntry): void;
  logout(): void | Promise<unknown>;
  getTokens?: () => TokenPair | null;
  refreshSession?: () => Promise<boolean>;
  apiBase?: () => Promise<string>;
  deviceHash?: () => Promise<string>;
  playReadySound?: (kind: ReturnType<typeof currentSettings>['readySound']) => void;
  /** Whose dictation this is (kept dictations belong to it); null while unknown. */
  account?: () => string | null;
  /** Puts a text on the clipboard (a dictation sent again is copied, not pasted). */
  copyText?: (text: string) => void;
}

export const RESET_AFTER_TOO_SHORT_MS = 1000;
export const RESET_AFTER_NOTHING_HEARD_MS = 2200;
export const RESET_AFTER_ERROR_MS = 2600;
// Long enough to read and act on: the user has to paste by hand.
export const RESET_AFTER_NOT_PASTED_MS = 4000;
export const NOT_PASTED_MESSAGE = 'Текст скопирован — вставьте Ctrl+V';
/** The text could not even be put on the clipboard: it is in the history. */
export const PASTE_FAILED_MESSAGE = 'Не удалось вставить — текст в «Истории»';
export const RESET_AFTER_NOTICE_MS = 1800;
const SIGNED_OUT_WHILE_SENDING = 'Отправка прервана выходом из аккаунта';
const ELAPSED_TICK_MS = 100;

let services: Required<PipelineServices> | null = null;

// Module state of the one dictation in progress.
let startedAt = 0;
let recordedSec = 0;
let partial = '';
let retried = false;
let elapsedTimer: ReturnType<typeof setInterval> | null = null;
let resetTimer: ReturnType<typeof setTimeout> | null = null;
// A stop is waiting for `stop_recording`; whether the recording was long enough is not known yet.
let stopping = false;
// The second press of a double tap came while the first tap's stop was being settled.
let startWanted = false;
// "Слишком коротко" is on screen: a press now is the second press of a double tap.
let tooShortShown = false;
// The account the dictation being sent belongs to, taken when it was sent (a sign-out clears the session
// before its consequences reach the pipeline).
let sendingAccount: string | null = null;
// The kept dictation being sent again, instead of a fresh recording.
let retryingId: string | null = null;

const phase = () => usePipelineStore.getState().state.phase;

export function publishPipelineState(state: PipelineState): void {
  usePipelineStore.getState().setState(state);
  emit(PageEvent.pipelineState, state);
  void syncHud(state, currentSettings());
  reportTrayState(
    'dictation',
    state.phase === 'recording'
      ? 'recording'
      : state.phase === 'transcribing' || state.phase === 'cleaning'
        ? 'processing'
        : state.phase === 'error'
          ? 'error'
          : 'idle',
  );
}

function stopElapsedTimer(): void {
  if (elapsedTimer !== null) clearInterval(elapsedTimer);
  elapsedTimer = null;
}

function cancelReset(): void {
  if (resetTimer !== null) clearTimeout(resetTimer);
  resetTimer = null;
}

export function resetPipeline(): void {
  stopElapsedTimer();
  cancelReset();
  partial = '';
  tooShortShown = false;
  usePipelineStore.getState().reset();
  const idle: PipelineState = { phase: 'idle' };
  emit(PageEvent.pipelineState, idle);
  void syncHud(idle, currentSettings());
  reportTrayState('dictation', 'idle');
}

function showError(message: string, resetAfterMs: number, notice = false): void {
  stopElapsedTimer();
  cancelReset();
  publishPipelineState(notice ? { phase: 'error', message, notice } : { phase: 'error', message });
  resetTimer = setTimeout(resetPipeline, resetAfterMs);
}

// The recording the service did not answer stays on the device, after the message is on screen. A kept
// dictation that failed again simply stays where it is.
function keepUnanswered(message: string): void {
  if (retryingId !== null) {
    retryingId = null;
    useKeptStore.setState({ retrying: null });
    return;
  }
  const account = sendingAccount ?? services?.account() ?? null;
  if (!account) {
    frontendLog('[dictation] a failed dictation was not kept: nobody is signed in');
    return;
  }
  void keepFailedDictation(account, message, keptSettings());
}

// The settings in force, kept with a dictation that is not answered.
function keptSettings(): Record<string, unknown> {
  const { pasteMethod, spaceAfterText, micDeviceId, minDurationSec } = currentSettings();
  return { pasteMethod, spaceAfterText, micDeviceId, minDurationSec };
}

async function handleError(code: string | undefined, message: string | undefined): Promise<void> {
  if (code === 'unauthorized' && !retried && services) {
    retried = true;
    if (await services.refreshSession()) {
      await send();
      return;
    }
    await Promise.resolve(services.logout()).catch(() => undefined);
  } else if (code === 'quota_exceeded') {
    showError('Лимит распознавания исчерпан', RESET_AFTER_ERROR_MS);
    keepUnanswered('Лимит распознавания исчерпан');
    return;
  }
  showError(message || 'Ошибка', RESET_AFTER_ERROR_MS);
  if (code !== 'mic') keepUnanswered(message || 'Ошибка');
}

// A failure of the service or the way to it: the HUD gets its short sentence, the log the details.
async function handleSendError(code: string | undefined, message: string | undefined): Promise<void> {
  frontendLog(`[dictation] sending failed: ${code ?? 'no code'}: ${message ?? ''}`);
  await handleError(code, code === 'unauthorized' && message ? message : dictateErrorMessage(code, message));
}

export async function startDictation(): Promise<void> {
  if (phase() !== 'idle') {
    // The second press of a double tap: the backend has latched the slot, so this recording is
    // meant to go on until the next press, whatever became of the first tap.
    if (stopping) startWanted = true;
    else if (tooShortShown) await beginRecording();
    return;
  }
  await beginRecording();
}

async function beginRecording(): Promise<void> {
  retryingId = null;
  // Nobody to send it for: say so before the user speaks, not after.
  if (services && !services.getTokens()) {
    showError('Войдите в Vocadra', RESET_AFTER_ERROR_MS);
    return;
  }
  cancelReset();
  tooShortShown = false;
  startWanted = false;
  startedAt = Date.now();
  partial = '';
  retried = false;
  usePipelineStore.setState({ levels: [] });
  publishPipelineState({ phase: 'recording', elapsedMs: 0 });
  try {
    await startRecording();
  } catch (error) {
    await handleError('mic', micMessage(error));
    return;
  }
  // A "recording:error" may have ended this recording while the command was on its way.
  if (phase() !== 'recording') return;
  stopElapsedTimer();
  elapsedTimer = setInterval(() => {
    if (phase() === 'recording')
      publishPipelineState({ phase: 'recording', elapsedMs: Date.now() - startedAt });
  }, ELAPSED_TICK_MS);
}

export async function stopDictation(): Promise<void> {
  if (phase() !== 'recording' || stopping) return;
  stopElapsedTimer();
  const ownSeconds = (Date.now() - startedAt) / 1000;
  stopping = true;
  let durationSec: number | undefined;
  try {
    durationSec = (await stopRecording())?.durationSec;
  } catch (error) {
    stopping = false;
    // A tap shorter than the microphone's first buffer leaves nothing captured: that is a press too
    // short to keep, not a microphone without access.
    if (!(errorText(error).includes('no_audio_captured') && ownSeconds < currentSettings().minDurationSec)) {
      startWanted = false;
      await handleError('mic', micMessage(error));
      return;
    }
    durationSec = ownSeconds;
  } finally {
    stopping = false;
  }
  recordedSec = typeof durationSec === 'number' ? durationSec : ownSeconds;
  const again = startWanted;
  startWanted = false;
  if (recordedSec < currentSettings().minDurationSec) {
    if (again) {
      // The first tap of a double tap: its too-short recording is dropped and the held one starts.
      await beginRecording();
      return;
    }
    showError('Слишком коротко', RESET_AFTER_TOO_SHORT_MS);
    tooShortShown = true;
    return;
  }
  publishPipelineState({ phase: 'transcribing' });
  await send();
}

async function send(): Promise<void> {
  if (!services) return;
  const pair = services.getTokens();
  if (!pair) {
    await handleError('unauthorized', 'Нет сессии');
    return;
  }
  sendingAccount = services.account();
  try {
    await dictate({
      apiBase: await services.apiBase(),
      accessToken: pair.accessToken,
      hwHash: await services.deviceHash(),
      // With the account the backend keeps the dictation itself when the program quits while it is sent.
      ...(sendingAccount ? { account: sendingAccount } : {}),
      ...(retryingId !== null ? { keptId: retryingId } : sendingAccount ? { settings: keptSettings() } : {}),
    });
  } catch (error) {
    // The command itself failed (no recording kept, no HTTP client): no event will follow.
    if (processing()) await handleSendError(undefined, errorText(error));
  }
}

const processing = () => phase() === 'transcribing' || phase() === 'cleaning';

/** Consecutive dictations must not run together: a space ends the text unless it ends a line already. */
export function withTrailingSpace(text: string, on: boolean): string {
  return on && !/[\s]$/.test(text) ? `${text} ` : text;
}

async function finish(payload: unknown): Promise<void> {
  if (!processing() || !services) return;
  const record = (payload ?? {}) as { text?: unknown; cleanupError?: unknown };
  const text = typeof record.text === 'string' ? record.text : '';
  if (!text.trim()) {
    showError('Ничего не распознано', RESET_AFTER_NOTHING_HEARD_MS);
    return;
  }
  const cleanupFailed = Boolean(record.cleanupError);
  if (retryingId !== null) {
    // The user is elsewhere by now: the text goes to the clipboard, and the entry becomes an ordinary one.
    const id = retryingId;
    retryingId = null;
    useKeptStore.setState({ retrying: null });
    services.copyText(text);
    services.addHistory({
      id: crypto.randomUUID(),
      date: new Date().toISOString(),
      durationSec: recordedSec,
      rawText: text,
      cleanedText: text,
      appName: null,
      cleanupFailed,
    });
    void forgetKeptDictation(id);
    showError('Текст скопирован', RESET_AFTER_NOTICE_MS, true);
    return;
  }
  const keep = (notPasted: boolean) =>
    services?.addHistory({
      id: crypto.randomUUID(),
      date: new Date().toISOString(),
      durationSec: recordedSec,
      rawText: text,
      cleanedText: text,
      appName: null,
      cleanupFailed,
      ...(notPasted ? { notPasted } : {}),
    });
  const settings = currentSettings();
  let delivered: boolean;
  try {
    delivered = await paste(withTrailingSpace(text, settings.spaceAfterText), settings.pasteMethod);
  } catch (error) {
    // The text is kept even when it could not be pasted, so the user can copy it from the history; the
    // clipboard's own words (English, often long) go to the log.
    frontendLog(`[dictation] paste failed: ${errorText(error)}`);
    keep(true);
    showError(PASTE_FAILED_MESSAGE, RESET_AFTER_ERROR_MS);
    return;
  }
  keep(!delivered);
  if (!delivered) {
    showError(NOT_PASTED_MESSAGE, RESET_AFTER_NOT_PASTED_MS);
    return;
  }
  services.playReadySound(settings.readySound);
  resetPipeline();
}

/** "Повторить" on a kept dictation: the same audio through the same pipeline; ignored unless idle. */
export async function retryKeptDictation(id: string): Promise<void> {
  if (phase() !== 'idle' || !services) return;
  const kept = useKeptStore.getState().items.find((item) => item.id === id);
  if (!kept) return;
  cancelReset();
  retryingId = id;
  useKeptStore.setState({ retrying: id });
  recordedSec = kept.durationSec;
  partial = '';
  retried = false;
  publishPipelineState({ phase: 'transcribing' });
  await send();
}

/**
 * The account is being left: a dictation still on its way is cancelled and kept for that account, so
 * its answer never reaches a signed-out page and its audio is not lost.
 */
export async function abandonForSignOut(): Promise<void> {
  if (!processing()) return;
  const wasRetry = retryingId !== null;
  await cancelDictation().catch(() => undefined);
  if (!wasRetry) keepUnanswered(SIGNED_OUT_WHILE_SENDING);
  retryingId = null;
  useKeptStore.setState({ retrying: null });
  resetPipeline();
}

let installed = false;

/** Once per page life, after sign-in: the listeners and a warm microphone. */
export function installPipeline(provided: PipelineServices): void {
  services = {
    getTokens: defaultGetTokens,
    refreshSession: defaultRefreshSession,
    apiBase: defaultApiBase,
    deviceHash: defaultDeviceHash,
    playReadySound,
    account: () => null,
    copyText: (text) => void navigator.clipboard?.writeText(text).catch(() => undefined),
    ...provided,
  };
  if (installed) return;
  installed = true;
  void prewarmAudio().catch(() => undefined);
  void setInputDevice(currentSettings().micDeviceId).catch(() => undefined);
  listen(BackendEvent.dictationStart, () => void startDictation());
  listen(BackendEvent.dictationStop, () => void stopDictation());
  listen<unknown>(BackendEvent.recordingError, (payload) => {
    if (phase() === 'recording') void handleError('mic', micMessage(payload));
  });
  listen<number>(BackendEvent.audioLevel, (level) => {
    if (typeof level === 'number') usePipelineStore.getState().pushLevel(level);
  });
  listen<{ stage?: unknown }>(BackendEvent.dictateStatus, (payload) => {
    if (payload?.stage === 'cleaning' && processing())
      publishPipelineState({ phase: 'cleaning', partial: '' });
  });
  listen<{ delta?: unknown }>(BackendEvent.dictateChunk, (payload) => {
    if (!processing()) return;
    if (typeof payload?.delta === 'string') partial += payload.delta;
    publishPipelineState({ phase: 'cleaning', partial });
  });
  listen(BackendEvent.dictateDone, (payload) => void finish(payload));
  listen<{ code?: unknown; message?: unknown }>(BackendEvent.dictateError, (payload) => {
    if (!processing()) return;
    const code = typeof payload?.code === 'string' ? payload.code : undefined;
    const message = typeof payload?.message === 'string' ? payload.message : undefined;
    void handleSendError(code, message);
  });
}

/** For tests: a fresh page life. */
export function resetPipelineForTests(): void {
  stopElapsedTimer();
  cancelReset();
  services = null;
  installed = false;
  stopping = false;
  startWanted = false;
  tooShortShown = false;
  partial = '';
  retried = false;
  sendingAccount = null;
  retryingId = null;
  usePipelineStore.getState().reset();
  useKeptStore.setState({ account: null, items: [], retrying: null });
  forgetHudWindowForTests();
}
