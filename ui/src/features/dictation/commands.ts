// The backend's dictation commands: the microphone, the recording of one dictation, sending it to
// the service, pasting the answer, and the global hotkeys that start it all. Failures reject with
// the backend's error code as text ("not_recording", "no_input_device", …).
import { invoke } from '../../shared/bridge';
import type { HotkeyBinding, HotkeyMode, PasteMethod } from '../settings';

/** The hotkey slot a binding fills: the dictation key, or the voice note key. */
export type HotkeyAction = 'dictation' | 'note';

export interface RecordingResult {
  durationSec: number;
  /** The microphone's own rate; the recording is kept at it. */
  sampleRate: number;
}

export interface DictateRequest {
  apiBase: string;
  accessToken: string;
  hwHash: string;
  /** Whose dictation it is: the backend keeps it for them when the program quits while it is sent. */
  account?: string;
  /** Send this kept dictation instead of the last recording. */
  keptId?: string;
  /** The settings kept with the dictation should the program quit while it is sent. */
  settings?: Record<string, unknown>;
}

/** Starts recording from the chosen microphone; a recording already running goes on. */
export function startRecording(): Promise<void> {
  return invoke<void>('start_recording', {});
}

/** Ends the recording and keeps it as the one `dictate` sends. */
export function stopRecording(): Promise<RecordingResult> {
  return invoke<RecordingResult>('stop_recording', {});
}

/**
 * Sends the last recording to the service. It resolves once the request has ended; the text
 * arrives meanwhile as "dictate:status/chunk/done/error" events.
 */
export function dictate(request: DictateRequest): Promise<void> {
  return invoke<void>('dictate', request);
}

/**
 * Ends every `dictate` still running: its connection is dropped, no further "dictate:*" event comes,
 * and its promise rejects with "cancelled".
 */
export function cancelDictation(): Promise<void> {
  return invoke<void>('dictate_cancel', {});
}

/**
 * Puts the text where the user is typing, through the clipboard (restored after) or typed key by key.
 * False when no program took it: the text is then left on the clipboard.
 */
export async function paste(text: string, method: PasteMethod = 'auto'): Promise<boolean> {
  const answer = await invoke<{ delivered?: unknown } | null>('paste', { text, method });
  return answer?.delivered !== false;
}

/** Registers (or re-registers) the binding of one slot; its presses come as events. */
export function startHotkey(binding: HotkeyBinding, mode: HotkeyMode, action: HotkeyAction): Promise<void> {
  return invoke<void>('start_hotkey', { binding, mode, action });
}

export function stopHotkey(action: HotkeyAction): Promise<void> {
  return invoke<void>('stop_hotkey', { action });
}

/** While paused every key passes through untouched and no chord stays grabbed. */
export function setHotkeyPaused(paused: boolean): Promise<void> {
  return invoke<void>('set_hotkey_paused', { paused });
}

/** The names of the input devices present now. */
export function listInputDevices(): Promise<string[]> {
  return invoke<string[]>('list_input_devices', {});
}

/** The microphone dictation records from; null (or a name no longer present) means the default. */
export function setInputDevice(name: string | null): Promise<void> {
  return invoke<void>('set_input_device', { name });
}

/** Opens and closes the microphone at once: resolves when capture could start, else rejects. */
export function probeMicrophone(): Promise<void> {
  return invoke<void>('probe_microphone', {});
}

/** Wakes the audio system so the first dictation starts without delay; it cannot fail. */
export function prewarmAudio(): Promise<void> {
  return invoke<void>('prewarm_audio', {});
}
