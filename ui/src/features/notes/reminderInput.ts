// The reminder's date-and-time field: where it starts and how its text is read. The field holds
// local time as YYYY-MM-DDTHH:MM, the form a datetime-local input reads and writes.
import { addDays, dateKey, readDateKey } from './calendar';

export const REMINDER_HOUR = 9;
export const NO_DATE_TIME = 'Укажите дату и время';
export const NOT_IN_FUTURE = 'Выберите время в будущем';

const two = (n: number) => String(n).padStart(2, '0');

/** A moment as the field writes it, in local time. */
export function fieldValue(date: Date): string {
  return `${dateKey(date)}T${two(date.getHours())}:${two(date.getMinutes())}`;
}

function nineOn(key: string): Date | null {
  const noon = readDateKey(key);
  return noon && new Date(noon.getFullYear(), noon.getMonth(), noon.getDate(), REMINDER_HOUR, 0);
}

/**
 * The field's first value: the reminder already set; else 09:00 on the note's day when that is
 * still ahead; else 09:00 tomorrow.
 */
export function reminderStartValue(existing: number | null, noteDay: string, now = new Date()): string {
  if (existing !== null) return fieldValue(new Date(existing));
  const onNoteDay = nineOn(noteDay);
  if (onNoteDay && onNoteDay.getTime() > now.getTime()) return fieldValue(onNoteDay);
  return fieldValue(nineOn(addDays(dateKey(now), 1))!);
}

const FIELD = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2})(?:\.\d{1,3})?)?$/;

/** The time the field names, or the words that say why it cannot be used. */
export function readReminderField(value: string, now = Date.now()): { at: number } | { error: string } {
  const match = FIELD.exec(value.trim());
  if (!match) return { error: NO_DATE_TIME };
  const [year = 0, month = 0, day = 0, hours = 0, minutes = 0, seconds = 0] = match
    .slice(1)
    .map((part) => Number(part ?? 0));
  if (
    readDateKey(`${match[1]}-${match[2]}-${match[3]}`) === null ||
    hours > 23 ||
    minutes > 59 ||
    seconds > 59
  )
    return { error: NO_DATE_TIME };
  const at = new Date(year, month - 1, day, hours, minutes, seconds).getTime();
  return at <= now ? { error: NOT_IN_FUTURE } : { at };
}
