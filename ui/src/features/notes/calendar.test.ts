// The calendar's days. These hold in every time zone; `./dev test ui` runs them under one east of UTC
// as well (TZ=Asia/Tokyo), and one with daylight saving (TZ=Europe/Berlin) shows it too.
import { describe, expect, it } from 'vitest';
import {
  MONTH_CELLS,
  addDays,
  calendarDays,
  clockOf,
  dayCaption,
  monthTitle,
  noteDay,
  notesByDay,
  readDateKey,
  reminderLabel,
  stepAnchor,
} from './calendar';

const weekday = (key: string) => readDateKey(key)!.getDay();

describe('the month grid', () => {
  it.each([
    ['a month starting on a Wednesday', '2025-01-15', '2024-12-30', '2025-02-09'],
    ['a month starting on a Monday', '2025-09-30', '2025-09-01', '2025-10-12'],
    ['a month starting on a Sunday', '2026-02-01', '2026-01-26', '2026-03-08'],
    ['February of a leap year', '2024-02-29', '2024-01-29', '2024-03-10'],
  ])('%s: six weeks from a Monday', (_name, anchor, first, last) => {
    const days = calendarDays(anchor, 'month');
    expect(days).toHaveLength(MONTH_CELLS);
    expect(days[0]!.key).toBe(first);
    expect(days.at(-1)!.key).toBe(last);
    expect(weekday(days[0]!.key)).toBe(1);
    // Consecutive days, none skipped or repeated (a daylight-saving change falls inside some grids).
    days.slice(1).forEach((day, index) => expect(day.key).toBe(addDays(days[index]!.key, 1)));
  });

  it('dims exactly the days of the neighbouring months', () => {
    const days = calendarDays('2025-01-15', 'month');
    expect(days.filter((d) => d.inMonth).map((d) => d.day)).toStrictEqual(
      Array.from({ length: 31 }, (_, i) => i + 1),
    );
    expect(days.slice(0, 2).map((d) => [d.day, d.inMonth])).toStrictEqual([
      [30, false],
      [31, false],
    ]);
  });
});

describe('the week row', () => {
  it.each([
    ['a Wednesday', '2025-03-05', '2025-03-03'],
    ['a Monday', '2025-03-03', '2025-03-03'],
    ['a Sunday', '2025-03-09', '2025-03-03'],
    ['across a year end', '2025-01-01', '2024-12-30'],
  ])('starts on the Monday on or before %s', (_name, anchor, monday) => {
    const days = calendarDays(anchor, 'week');
    expect(days.map((d) => d.key)).toStrictEqual(Array.from({ length: 7 }, (_, i) => addDays(monday, i)));
    expect(days.every((d) => d.inMonth)).toBe(true);
  });
});

describe('the arrows', () => {
  it.each([
    ['month forward from 31 January', '2025-01-31', 'month', 1, '2025-03-02'],
    ['month forward in a leap year', '2024-01-31', 'month', 1, '2024-03-01'],
    ['month back', '2025-03-02', 'month', -1, '2025-01-31'],
    ['week forward over a daylight-saving change', '2025-03-27', 'week', 1, '2025-04-03'],
    ['week back over a year end', '2025-01-02', 'week', -1, '2024-12-26'],
  ] as const)('%s', (_name, anchor, view, direction, expected) => {
    expect(stepAnchor(anchor, view, direction)).toBe(expected);
  });

  it('titles the anchor month with a capital letter, so 30 days on from 31 January reads March', () => {
    const title = monthTitle(stepAnchor('2025-01-31', 'month', 1));
    expect(title).toMatch(/^Март 2025/);
    expect(monthTitle('2025-01-31')).toMatch(/^Январь 2025/);
  });
});

describe("a note's day", () => {
  it.each<[string, { noteDate?: string; createdAt: string }, string]>([
    ['its noteDate when set', { noteDate: '2025-03-07', createdAt: '2025-03-05T10:00:00Z' }, '2025-03-07'],
    ['else the UTC date of createdAt', { createdAt: '2025-03-05T10:00:00Z' }, '2025-03-05'],
    // 00:30 on 6 March in Tokyo is still 5 March in UTC, and the note stays on the 5th.
    ['a note made just after midnight east of UTC', { createdAt: '2025-03-05T15:30:00.000Z' }, '2025-03-05'],
    ['an empty noteDate counts as unset', { noteDate: '', createdAt: '2025-03-05T10:00:00Z' }, '2025-03-05'],
  ])('is %s', (_name, item, day) => {
    expect(noteDay(item)).toBe(day);
  });

  it('groups notes by that day, each day in list order', () => {
    const items = [
      { id: 'a', createdAt: '2025-03-05T23:50:00Z' },
      { id: 'b', noteDate: '2025-03-06', createdAt: '2025-03-05T08:00:00Z' },
      { id: 'c', createdAt: '2025-03-05T00:10:00Z' },
    ];
    const days = notesByDay(items);
    expect([...days.keys()]).toStrictEqual(['2025-03-05', '2025-03-06']);
    expect(days.get('2025-03-05')!.map((n) => n.id)).toStrictEqual(['a', 'c']);
  });
});

describe('the words', () => {
  it('captions the day in the genitive', () => {
    expect(dayCaption('2025-03-05')).toBe('Заметки за 5 марта');
    expect(dayCaption('2024-12-31')).toBe('Заметки за 31 декабря');
  });

  it('writes times in local time', () => {
    const at = new Date(2025, 2, 5, 9, 4);
    expect(clockOf(at.toISOString())).toBe('09:04');
    expect(clockOf('not a time')).toBe('');
    expect(reminderLabel(at.getTime())).toBe('5 мар., 09:04');
  });

  it('reads only real days', () => {
    expect(readDateKey('2025-02-29')).toBeNull();
    expect(readDateKey('2025-3-5')).toBeNull();
    expect(readDateKey('2024-02-29')?.getDate()).toBe(29);
  });
});
