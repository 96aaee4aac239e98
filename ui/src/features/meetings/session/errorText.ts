// Every failure of a recording ends as one sentence for the user and a yes or no for "Повторить".
// Backend failures are short codes or passed-through texts, service failures are ApiErrors; both
// are matched by substring because a code may arrive inside a longer text.
import { platformText } from '../../../shared/platformText';

/** The error itself when it is a string, else its `message`. */
export function errorTextOf(error: unknown): string {
  if (typeof error === 'string') return error;
  if (typeof error === 'object' && error !== null) {
    const { message } = error as { message?: unknown };
    if (typeof message === 'string') return message;
  }
  return '';
}

function statusCodeOf(error: unknown): unknown {
  return typeof error === 'object' && error !== null
    ? (error as { statusCode?: unknown }).statusCode
    : undefined;
}

function tooLarge(error: unknown): boolean {
  const text = errorTextOf(error);
  const lower = text.toLowerCase();
  return (
    statusCodeOf(error) === 413 ||
    lower.includes('too large') ||
    lower.includes('payload') ||
    text.includes('413')
  );
}

const MESSAGES: readonly [(text: string) => boolean, () => string][] = [
  [(t) => t.includes('no_audio_captured'), () => platformText('meetingNoAudio')],
  [(t) => t.includes('no_input_device'), () => 'Микрофон не найден'],
  [
    (t) => t.includes('upload_expired'),
    () => 'Сессия загрузки истекла (запись была длиннее лимита). Нажмите «Повторить».',
  ],
  [(t) => t.includes('unauthorized'), () => 'Сессия истекла — войдите заново'],
  [(t) => t.includes('not_recording'), () => 'Запись уже остановлена'],
  [(t) => t.includes('no_recording'), () => 'Нет записанного аудио'],
];

/** The message of the "error" phase; the first matching rule wins. */
export function sessionErrorMessage(error: unknown): string {
  if (tooLarge(error)) return 'Файл записи слишком большой для загрузки. Попробуйте запись покороче.';
  const text = errorTextOf(error);
  for (const [matches, message] of MESSAGES) if (matches(text)) return message();
  return text || 'Ошибка записи';
}

const NO_RETRY = ['413', 'too large', 'payload', 'no_recording', 'no_audio', 'cancelled'];

/**
 * Whether sending the same audio again can help. A file the service refused as too large stays too
 * large, so a 413 status counts even when its message does not say so.
 */
export function allowsRetry(error: unknown): boolean {
  const lower = errorTextOf(error).toLowerCase();
  return statusCodeOf(error) !== 413 && !NO_RETRY.some((needle) => lower.includes(needle));
}
