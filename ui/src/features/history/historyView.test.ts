import { describe, expect, it } from 'vitest';
import type { HistoryEntry } from './historyStore';
import {
  cardMeta,
  dayLabel,
  dialogMeta,
  filterEntries,
  groupEntries,
  rawTextOf,
  shownText,
  wordCount,
  type HistoryRange,
} from './historyView';

// All times are local: Monday 6 January 2025, 22:50.
const NOW = new Date(2025, 0, 6, 22, 50);
const HOUR = 3_600_000;
const hoursAgo = (hours: number) => new Date(NOW.getTime() - hours * HOUR);

function entry(id: string, date: Date, extra: Partial<HistoryEntry> = {}): HistoryEntry {
  return {
    id,
    date: date.toISOString(),
    durationSec: 2.4,
    rawText: `raw ${id}`,
    cleanedText: `clean ${id}`,
    appName: null,
    cleanupFailed: false,
    ...extra,
  };
}

describe('the period switch', () => {
  // Newest first, as the store keeps them.
  const items = [
    entry('now', NOW),
    entry('23h', hoursAgo(23)), // 23:50 yesterday
    entry('24h', hoursAgo(24)), // the window's own edge
    entry('25h', hoursAgo(25)),
    entry('168h', hoursAgo(168)),
    entry('169h', hoursAgo(169)),
  ];

  it.each<[HistoryRange, string[]]>([
    ['today', ['now', '23h', '24h']],
    ['week', ['now', '23h', '24h', '25h', '168h']],
    ['all', ['now', '23h', '24h', '25h', '168h', '169h']],
  ])('%s keeps %j, in order', (range, ids) => {
    expect(filterEntries(items, '', range, NOW).map((e) => e.id)).toStrictEqual(ids);
  });
});

describe('search', () => {
  // The clean text ends in "ми", the raw one starts with "р": together they read "мир" only when
  // run into each other with nothing between.
  const seam = entry('seam', NOW, { cleanedText: 'Привет ми', rawText: 'р вокруг' });
  const rawOnly = entry('raw', NOW, { cleanedText: 'Готово', rawText: 'гатова ЗАДАЧА' });
  const items = [seam, rawOnly];

  it.each([
    ['runs from the clean text into the raw one', 'мир', ['seam']],
    ['does not see a space at the seam', 'ми р', []],
    ['is trimmed and ignores case', '  ПРИВЕТ ', ['seam']],
    ['finds what only the raw text holds', 'задача', ['raw']],
    ['keeps everything for a blank query', '   ', ['seam', 'raw']],
  ])('%s (%j)', (_name, query, ids) => {
    expect(filterEntries(items, query, 'all', NOW).map((e) => e.id)).toStrictEqual(ids);
  });

  it('applies together with the period', () => {
    const old = entry('old', hoursAgo(30), { cleanedText: 'мир' });
    expect(filterEntries([seam, old], 'мир', 'today', NOW).map((e) => e.id)).toStrictEqual(['seam']);
  });
});

describe('day groups', () => {
  it.each([
    ['earlier today', new Date(2025, 0, 6, 0, 5), NOW, 'Сегодня'],
    ['23 hours ago, at 23:50 yesterday', hoursAgo(23), NOW, 'Вчера'],
    ['25 hours ago, still on yesterday’s date', hoursAgo(25), NOW, 'Вчера'],
    ['two days ago', new Date(2025, 0, 4, 23, 59), NOW, '4 января'],
    ['in May', new Date(2024, 4, 5, 12, 0), NOW, '5 мая'],
    ['in December', new Date(2024, 11, 31, 9, 0), NOW, '31 декабря'],
    [
      'yesterday morning, seen late at night',
      new Date(2025, 0, 5, 8, 0),
      new Date(2025, 0, 6, 23, 30),
      'Вчера',
    ],
    ['an hour ago, just after midnight', new Date(2025, 0, 5, 23, 30), new Date(2025, 0, 6, 0, 30), 'Вчера'],
  ])('%s is "%s"', (_name, date, now, label) => {
    expect(dayLabel(date, now)).toBe(label);
  });

  it('follow the order of their first entry, each with its entries in order', () => {
    const items = [
      entry('a', hoursAgo(1)),
      entry('b', hoursAgo(2)),
      entry('c', hoursAgo(23)),
      entry('d', new Date(2025, 0, 3, 8, 0)),
      entry('e', new Date(2025, 0, 3, 7, 0)),
    ];
    const groups = groupEntries(items, NOW).map((g) => [g.label, g.entries.map((e) => e.id)]);
    expect(groups).toStrictEqual([
      ['Сегодня', ['a', 'b']],
      ['Вчера', ['c']],
      ['3 января', ['d', 'e']],
    ]);
  });
});

describe('card and dialog texts', () => {
  it.each([
    ['the cleaned text', { cleanedText: 'Чисто.', rawText: 'чисто' }, 'Чисто.', 'чисто'],
    ['the raw text when nothing was cleaned', { cleanedText: '', rawText: 'сырой' }, 'сырой', 'сырой'],
    [
      'the cleaned text for both when the raw one is empty',
      { cleanedText: 'Чисто.', rawText: '' },
      'Чисто.',
      'Чисто.',
    ],
  ])('shows %s', (_name, texts, clean, raw) => {
    const e = entry('x', NOW, texts);
    expect([shownText(e), rawTextOf(e)]).toStrictEqual([clean, raw]);
  });

  it.each([
    ['with the app', new Date(2025, 0, 6, 14, 3), 2.36, 'Telegram', '14:03 · 2.4с · Telegram'],
    ['without it', new Date(2025, 0, 6, 9, 5), 12, null, '09:05 · 12.0с'],
  ])('the card line %s', (_name, date, durationSec, appName, line) => {
    expect(cardMeta(entry('x', date, { durationSec, appName }))).toBe(line);
  });

  it.each([
    ['', 0],
    [' \n\t ', 0],
    ['одно', 1],
    ['  два   слова\nи ещё\tтри  ', 5],
  ])('%j has %i words', (text, count) => {
    expect(wordCount(text)).toBe(count);
  });

  it('the dialog line counts the words of the shown text', () => {
    const e = entry('x', new Date(2025, 0, 5, 7, 4), {
      durationSec: 3,
      cleanedText: '',
      rawText: 'раз два три',
    });
    expect(dialogMeta(e)).toBe('5 января, 07:04 · 3.0с · 3 сл.');
  });
});
