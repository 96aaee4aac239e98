// How the history list is cut and labelled: the period switch, the search, the day groups and the
// texts of cards and of the entry dialog. Plain functions of the entries and a given "now", so the
// edges of a day and of the sliding windows can be pinned down without a clock.
import type { HistoryEntry } from './historyStore';
import { MONTHS_GENITIVE, clockTime } from '../../shared/russianDates';

/** The period switch: the last 24 hours, the last 168 hours, or everything. */
export type HistoryRange = 'today' | 'week' | 'all';

const HOUR_MS = 3_600_000;
const RANGE_HOURS: Record<Exclude<HistoryRange, 'all'>, number> = { today: 24, week: 168 };

/**
 * The entries within the period whose text holds the query, newest first as given. The periods
 * slide with `now` rather than following the calendar: "Сегодня" at nine in the morning still
 * shows last night's dictations.
 */
export function filterEntries(
  items: readonly HistoryEntry[],
  query: string,
  range: HistoryRange,
  now: Date,
): HistoryEntry[] {
  const needle = query.trim().toLowerCase();
  return items.filter((entry) => {
    if (!inRange(entry.date, range, now)) return false;
    // Clean and raw text run together without a separator, the way the search has always matched.
    return needle === '' || (entry.cleanedText + entry.rawText).toLowerCase().includes(needle);
  });
}

/** Whether a moment falls within the period ending `now`. */
export function inRange(date: string, range: HistoryRange, now: Date): boolean {
  return range === 'all' || Date.parse(date) >= now.getTime() - RANGE_HOURS[range] * HOUR_MS;
}

const sameCalendarDay = (a: Date, b: Date) =>
  a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

/** "5 января" in local time. */
export function dayAndMonth(date: Date): string {
  return `${date.getDate()} ${MONTHS_GENITIVE[date.getMonth()]}`;
}

/** The heading of the day group `date` belongs to, by the local calendar. */
export function dayLabel(date: Date, now: Date): string {
  if (sameCalendarDay(date, now)) return 'Сегодня';
  // The day of the moment 24 hours ago, not "today's date minus one": the two differ on the night
  // the clocks change.
  if (sameCalendarDay(date, new Date(now.getTime() - 24 * HOUR_MS))) return 'Вчера';
  return dayAndMonth(date);
}

export interface HistoryGroup<T extends { date: string } = HistoryEntry> {
  label: string;
  entries: T[];
}

/** The entries under their day headings, the groups in the order of their first entry. */
export function groupEntries<T extends { date: string }>(items: readonly T[], now: Date): HistoryGroup<T>[] {
  const groups = new Map<string, HistoryGroup<T>>();
  for (const entry of items) {
    const label = dayLabel(new Date(entry.date), now);
    let group = groups.get(label);
    if (!group) groups.set(label, (group = { label, entries: [] }));
    group.entries.push(entry);
  }
  return [...groups.values()];
}

/** The text a card shows and the dialog calls clean: the cleaned one, or the raw one without it. */
export function shownText(entry: HistoryEntry): string {
  return entry.cleanedText === '' ? entry.rawText : entry.cleanedText;
}

/** The dialog's raw text: the recognised one, or the cleaned one without it. */
export function rawTextOf(entry: HistoryEntry): string {
  return entry.rawText === '' ? entry.cleanedText : entry.rawText;
}

/** "2.4с" */
export function formatDuration(seconds: number): string {
  return `${seconds.toFixed(1)}с`;
}

/** The small line under a card's text: "14:03 · 2.4с", with " · {app}" when the app is known. */
export function cardMeta(entry: HistoryEntry): string {
  const parts = [clockTime(new Date(entry.date)), formatDuration(entry.durationSec)];
  if (entry.appName) parts.push(entry.appName);
  return parts.join(' · ');
}

/** Whitespace-separated pieces of the trimmed text; 0 for a blank one. */
export function wordCount(text: string): number {
  const trimmed = text.trim();
  return trimmed === '' ? 0 : trimmed.split(/\s+/).length;
}

/** The dialog's line under "Запись": "5 января, 14:03 · 2.4с · 12 сл." */
export function dialogMeta(entry: HistoryEntry): string {
  const date = new Date(entry.date);
  return [
    `${dayAndMonth(date)}, ${clockTime(date)}`,
    formatDuration(entry.durationSec),
    `${wordCount(shownText(entry))} сл.`,
  ].join(' · ');
}
