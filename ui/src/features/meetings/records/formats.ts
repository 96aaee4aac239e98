// How the meeting lists and the record dialog write times, lengths, statuses and failure reasons.
import type { MeetingListItem, MeetingStatus } from '../types';
import { MONTHS_GENITIVE, clockTime } from '../../../shared/russianDates';

const two = (n: number) => String(n).padStart(2, '0');

/** m:ss, or h:mm:ss from one hour on; missing, negative or unreadable lengths count as 0. */
export function formatDuration(seconds: number | null | undefined): string {
  const total =
    typeof seconds === 'number' && Number.isFinite(seconds) ? Math.max(0, Math.round(seconds)) : 0;
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const rest = two(total % 60);
  return hours > 0 ? `${hours}:${two(minutes)}:${rest}` : `${minutes}:${rest}`;
}

/**
 * A moment within a recording as m:ss, the minutes running on past an hour. Truncated rather than
 * rounded: a segment that starts at 59.6 s has not reached the minute yet.
 */
export function formatOffset(seconds: number): string {
  const total = Math.max(0, Math.floor(seconds));
  return `${Math.floor(total / 60)}:${two(total % 60)}`;
}

const sameDay = (a: Date, b: Date) =>
  a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

/** "Сегодня, 14:03", "Вчера, 09:15" or "5 января, 18:40" in local time; '' when unreadable. */
export function formatCreatedAt(createdAt: string | null | undefined, now: Date = new Date()): string {
  const time = typeof createdAt === 'string' ? Date.parse(createdAt) : NaN;
  if (Number.isNaN(time)) return '';
  const date = new Date(time);
  const clock = clockTime(date);
  if (sameDay(date, now)) return `Сегодня, ${clock}`;
  if (sameDay(date, new Date(now.getTime() - 86_400_000))) return `Вчера, ${clock}`;
  return `${date.getDate()} ${MONTHS_GENITIVE[date.getMonth()]}, ${clock}`;
}

/** An upload that has not finished within this time is given up on: shown as such, never polled. */
export const STALLED_AFTER_MS = 30 * 60_000;

export function isFinal(status: string): boolean {
  return status === 'DONE' || status === 'FAILED' || status === 'EXPIRED';
}

export function isStalled(item: Pick<MeetingListItem, 'status' | 'createdAt'>, now = Date.now()): boolean {
  if (item.status !== 'UPLOADING') return false;
  const created = Date.parse(item.createdAt);
  return !Number.isNaN(created) && now - created > STALLED_AFTER_MS;
}

const STATUS_LABELS: Record<MeetingStatus, string> = {
  UPLOADING: 'Загрузка…',
  QUEUED: 'В очереди…',
  TRANSCRIBING: 'Транскрибируем…',
  SUMMARIZING: 'Готовим конспект…',
  DONE: 'Готово',
  FAILED: 'Ошибка',
  EXPIRED: 'Истекло',
};

export type StatusTone = 'done' | 'failed' | 'pending';

/** The card's status: its words and whether it is finished well, finished badly or still moving. */
export function statusView(item: Pick<MeetingListItem, 'status' | 'createdAt'>, now = Date.now()) {
  if (isStalled(item, now)) return { label: 'Не загружено', tone: 'failed' as StatusTone };
  const tone: StatusTone =
    item.status === 'DONE'
      ? 'done'
      : item.status === 'FAILED' || item.status === 'EXPIRED'
        ? 'failed'
        : 'pending';
  // A status a newer service might add still reads as something rather than nothing.
  return { label: STATUS_LABELS[item.status] ?? String(item.status), tone };
}

const FAILURE_REASONS: readonly [readonly string[], string][] = [
  [['no_speech', 'no_audio', 'silent'], 'В записи не распознана речь'],
  [['too_large', 'file_size', '413'], 'Файл записи слишком большой'],
  [['too_long', 'duration'], 'Запись слишком длинная'],
  [['language', 'unsupported'], 'Язык записи не поддерживается'],
  [['transcri'], 'Не удалось расшифровать запись'],
  [['timeout'], 'Обработка не уложилась во время'],
];

/** The red line of a failed card, from the service's failure text. */
export function failureReason(failureCode: string | null | undefined): string {
  const code = (failureCode ?? '').toLowerCase();
  const match = FAILURE_REASONS.find(([parts]) => parts.some((part) => code.includes(part)));
  return match ? match[1] : 'Не удалось обработать запись';
}

/** The card's second line: when, how long, how many voices. */
export function cardMeta(item: MeetingListItem, now: Date = new Date()): string {
  const parts = [formatCreatedAt(item.createdAt, now)];
  if (typeof item.durationSeconds === 'number') parts.push(formatDuration(item.durationSeconds));
  if ((item.detectedSpeakers ?? 0) > 0) parts.push(`${item.detectedSpeakers} спик.`);
  return parts.filter((part) => part !== '').join(' · ');
}
