// The reminder field: where it starts, and which values it refuses with which words.
import { describe, expect, it } from 'vitest';
import {
  NOT_IN_FUTURE,
  NO_DATE_TIME,
  fieldValue,
  readReminderField,
  reminderStartValue,
} from './reminderInput';

// 5 March 2025, 10:30 local time.
const now = new Date(2025, 2, 5, 10, 30);

describe('the start value', () => {
  it.each<[string, number | null, string, string]>([
    ['the reminder already set', new Date(2025, 5, 1, 18, 45).getTime(), '2025-03-09', '2025-06-01T18:45'],
    ['09:00 on a note day still ahead', null, '2025-03-09', '2025-03-09T09:00'],
    ['09:00 tomorrow when 09:00 on the note day has passed today', null, '2025-03-05', '2025-03-06T09:00'],
    ['09:00 tomorrow for a note of an earlier day', null, '2025-02-28', '2025-03-06T09:00'],
    ['09:00 tomorrow for a day that does not read', null, '', '2025-03-06T09:00'],
  ])('is %s', (_name, existing, day, value) => {
    expect(reminderStartValue(existing, day, now)).toBe(value);
  });

  it('is 09:00 today for a note of today before nine', () => {
    expect(reminderStartValue(null, '2025-03-05', new Date(2025, 2, 5, 8, 59))).toBe('2025-03-05T09:00');
  });

  it('rolls tomorrow over the month end', () => {
    expect(reminderStartValue(null, '2025-02-28', new Date(2025, 1, 28, 12))).toBe('2025-03-01T09:00');
  });
});

describe('reading the field', () => {
  const minute = 60_000;
  it.each<[string, string, { at: number } | { error: string }]>([
    ['an empty field', '', { error: NO_DATE_TIME }],
    ['words', 'завтра утром', { error: NO_DATE_TIME }],
    ['a date without a time', '2025-03-06', { error: NO_DATE_TIME }],
    ['a day that does not exist', '2025-02-30T10:00', { error: NO_DATE_TIME }],
    ['an hour that does not exist', '2025-03-06T24:00', { error: NO_DATE_TIME }],
    ['one minute in the past', fieldValue(new Date(now.getTime() - minute)), { error: NOT_IN_FUTURE }],
    ['this very minute', fieldValue(now), { error: NOT_IN_FUTURE }],
    ['one minute ahead', fieldValue(new Date(now.getTime() + minute)), { at: now.getTime() + minute }],
    ['a time with seconds', '2025-03-06T09:00:30', { at: new Date(2025, 2, 6, 9, 0, 30).getTime() }],
  ])('%s', (_name, value, result) => {
    expect(readReminderField(value, now.getTime())).toStrictEqual(result);
  });
});
