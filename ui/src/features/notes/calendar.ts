// Days as the notes calendar counts them. A day is kept as its YYYY-MM-DD text in local time, and a
// text is turned back into a date at noon: noon is never skipped or doubled by a daylight-saving
// change, so adding days to it always lands on the intended calendar day.
import { MONTHS_GENITIVE, clockTime as clock } from '../../shared/russianDates';
import type { MeetingListItem } from '../meetings';

export type CalendarView = 'week' | 'month';

export const WEEKDAYS = ['Пн', 'Вт', 'Ср', 'Чт', 'Пт', 'Сб', 'Вс'] as const;

/** How far the arrows move the anchor: a week, or 30 days (not a calendar month). */
export const STEP_DAYS: Readonly<Record<CalendarView, number>> = { week: 7, month: 30 };

/** The month view always shows six weeks. */
export const MONTH_CELLS = 42;

const MONTHS_SHORT = [
  'янв.',
  'февр.',
  'мар.',
  'апр.',
  'мая',
  'июн.',
  'июл.',
  'авг.',
  'сент.',
  'окт.',
  'нояб.',
  'дек.',
] as const;

const two = (n: number) => String(n).padStart(2, '0');

/** The local calendar day of a moment as YYYY-MM-DD. */
export function dateKey(date: Date): string {
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}

/** Noon of a YYYY-MM-DD day in local time; null for anything that is not a real day. */
export function readDateKey(key: string): Date | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(key);
  if (!match) return null;
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const date = new Date(year, month - 1, day, 12);
  // 2025-02-30 would otherwise roll over into March.
  if (date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day) return null;
  return date;
}

const noonOf = (key: string): Date => readDateKey(key) ?? noonToday();

function noonToday(): Date {
  const now = new Date();
  return new Date(now.getFullYear(), now.getMonth(), now.getDate(), 12);
}

export function todayKey(): string {
  return dateKey(new Date());
}

/** The day `days` later (earlier when negative). */
export function addDays(key: string, days: number): string {
  const date = noonOf(key);
  date.setDate(date.getDate() + days);
  return dateKey(date);
}

/**
 * The day a note belongs to: its `noteDate`, else the first ten characters of `createdAt`. The
 * service writes `createdAt` in UTC, so east of UTC a note made just after local midnight is filed
 * under the day before; the calendar's dots and its day list both use this one rule.
 */
export function noteDay(item: Pick<MeetingListItem, 'noteDate' | 'createdAt'>): string {
  return item.noteDate ? item.noteDate : (item.createdAt ?? '').slice(0, 10);
}

/** The notes of each day, each day's notes in the order of the list. */
export function notesByDay<T extends Pick<MeetingListItem, 'noteDate' | 'createdAt'>>(
  items: readonly T[],
): Map<string, T[]> {
  const days = new Map<string, T[]>();
  for (const item of items) {
    const day = noteDay(item);
    const list = days.get(day);
    if (list) list.push(item);
    else days.set(day, [item]);
  }
  return days;
}

export interface CalendarDay {
  key: string;
  /** The day of the month. */
  day: number;
  /** False for the days of neighbouring months that fill the month view. */
  inMonth: boolean;
}

function mondayOnOrBefore(date: Date): Date {
  const monday = new Date(date);
  monday.setDate(date.getDate() - ((date.getDay() + 6) % 7));
  return monday;
}

function daysFrom(start: Date, count: number, month: number | null): CalendarDay[] {
  return Array.from({ length: count }, (_, index) => {
    const date = new Date(start);
    date.setDate(start.getDate() + index);
    return { key: dateKey(date), day: date.getDate(), inMonth: month === null || date.getMonth() === month };
  });
}

/**
 * The days the calendar shows for an anchor: the week from the Monday on or before it, or six weeks
 * from the Monday on or before the first of its month.
 */
export function calendarDays(anchor: string, view: CalendarView): CalendarDay[] {
  const date = noonOf(anchor);
  if (view === 'week') return daysFrom(mondayOnOrBefore(date), 7, null);
  const first = new Date(date.getFullYear(), date.getMonth(), 1, 12);
  return daysFrom(mondayOnOrBefore(first), MONTH_CELLS, date.getMonth());
}

/** The anchor after one press of an arrow. */
export function stepAnchor(anchor: string, view: CalendarView, direction: 1 | -1): string {
  return addDays(anchor, direction * STEP_DAYS[view]);
}

/** The anchor's month and year as the Russian date formatter writes them, with a capital letter. */
export function monthTitle(anchor: string): string {
  const text = new Intl.DateTimeFormat('ru-RU', { month: 'long', year: 'numeric' }).format(noonOf(anchor));
  return text.charAt(0).toUpperCase() + text.slice(1);
}

/** "5 марта". */
export function dayName(key: string): string {
  const date = noonOf(key);
  return `${date.getDate()} ${MONTHS_GENITIVE[date.getMonth()]}`;
}

/** "Заметки за 5 марта": the day list's caption, the day read as its noon. */
export function dayCaption(key: string): string {
  return `Заметки за ${dayName(key)}`;
}

const readTime = (iso: string | null | undefined): Date | null => {
  const time = typeof iso === 'string' ? Date.parse(iso) : NaN;
  return Number.isNaN(time) ? null : new Date(time);
};

/** HH:MM of a timestamp in local time; '' when it does not read as a time. */
export function clockOf(iso: string | null | undefined): string {
  const date = readTime(iso);
  return date ? clock(date) : '';
}

/** "5 марта, 14:03": when a note was made, for the note's own heading. */
export function createdLine(iso: string | null | undefined): string {
  const date = readTime(iso);
  return date ? `${date.getDate()} ${MONTHS_GENITIVE[date.getMonth()]}, ${clock(date)}` : '';
}

/** "5 мар., 09:00": a reminder's time on its button. */
export function reminderLabel(at: number): string {
  const date = new Date(at);
  return `${date.getDate()} ${MONTHS_SHORT[date.getMonth()]}, ${clock(date)}`;
}
