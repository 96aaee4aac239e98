// The one rule every clock in the pages follows.
import { describe, expect, it } from 'vitest';
import { clockTime } from './russianDates';

describe('clockTime', () => {
  it.each<[string, Date | number, string]>([
    ['on the minute', new Date(2025, 0, 6, 14, 17, 0, 0), '14:17'],
    ['a moment before the next minute', new Date(2025, 0, 6, 14, 17, 59, 999), '14:17'],
    ['the next minute', new Date(2025, 0, 6, 14, 18, 0, 0), '14:18'],
    ['before midnight, not the next day', new Date(2025, 0, 6, 23, 59, 59, 600), '23:59'],
    ['just after midnight', new Date(2025, 0, 7, 0, 0, 30), '00:00'],
    ['a morning hour with its zero', new Date(2025, 0, 6, 9, 5, 31), '09:05'],
    ['milliseconds since the epoch', new Date(2025, 0, 6, 14, 17, 59, 500).getTime(), '14:17'],
    ['no moment at all', Number.NaN, ''],
    ['an unreadable date', new Date('когда-то'), ''],
  ])('%s', (_, moment, clock) => {
    expect(clockTime(moment)).toBe(clock);
  });
});
