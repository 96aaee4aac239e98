// What the user reads when the microphone fails: the backend's error codes turned into a short
// sentence. The first matching row wins; matching is by substring because some errors carry the
// underlying device message after the code.
import { platformText } from '../../shared/platformText';

const MIC_MESSAGES: readonly [readonly string[], () => string][] = [
  [['no_audio_captured'], () => platformText('micNoAudio')],
  [['no_input_device'], () => 'Микрофон не найден'],
  [['not_recording'], () => 'Запись уже остановлена'],
  [['build_input_stream', 'play failed', 'unsupported sample format'], () => platformText('micOpenFailed')],
  // A running recording whose microphone stopped delivering: unplugged, or the sound system restarted.
  [['stream error'], () => 'Микрофон отключился во время записи'],
];

/** The error text of a failed command or of "recording:error" (its `message` when it is an object). */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error && typeof error === 'object' && 'message' in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === 'string') return message;
  }
  return error == null ? '' : String(error);
}

export function micMessage(error: unknown): string {
  const text = errorText(error);
  for (const [needles, message] of MIC_MESSAGES) if (needles.some((n) => text.includes(n))) return message();
  return text || 'Ошибка записи';
}
