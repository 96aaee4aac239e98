// The words and numbers the lists and the dialog write.
import { describe, expect, it } from 'vitest';
import type { MeetingDetail } from '../types';
import { cardMeta, failureReason, formatCreatedAt, formatDuration, statusView } from './formats';
import { recordMeta } from './RecordDialog';
import { listItem } from './testRecords';

// Local time: Monday 6 January 2025, 10:30.
const NOW = new Date(2025, 0, 6, 10, 30);

describe('formats', () => {
  it.each<[number | null | undefined, string]>([
    [0, '0:00'],
    [59.4, '0:59'],
    [59.6, '1:00'],
    [605, '10:05'],
    [3600, '1:00:00'],
    [3725, '1:02:05'],
    [-4, '0:00'],
    [null, '0:00'],
    [Number.NaN, '0:00'],
  ])('duration %s reads %s', (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });

  it.each<[string, string]>([
    [new Date(2025, 0, 6, 0, 5).toISOString(), 'Сегодня, 00:05'],
    [new Date(2025, 0, 5, 23, 59).toISOString(), 'Вчера, 23:59'],
    [new Date(2025, 0, 4, 18, 40).toISOString(), '4 января, 18:40'],
    [new Date(2024, 4, 1, 9, 0).toISOString(), '1 мая, 09:00'],
    ['когда-то', ''],
  ])('creation time %s reads %j', (createdAt, text) => {
    expect(formatCreatedAt(createdAt, NOW)).toBe(text);
  });

  it.each<[string | undefined, string]>([
    [undefined, 'Не удалось обработать запись'],
    ['NO_SPEECH', 'В записи не распознана речь'],
    ['audio_silent', 'В записи не распознана речь'],
    ['http 413', 'Файл записи слишком большой'],
    ['too_long_duration', 'Запись слишком длинная'],
    ['unsupported_language', 'Язык записи не поддерживается'],
    ['transcription_failed', 'Не удалось расшифровать запись'],
    ['summary_timeout', 'Обработка не уложилась во время'],
    // The first match wins: "no_audio" comes before "timeout".
    ['no_audio_timeout', 'В записи не распознана речь'],
    ['quota', 'Не удалось обработать запись'],
  ])('failure %j reads %j', (code, reason) => {
    expect(failureReason(code)).toBe(reason);
  });

  it.each<[string, string, string, string]>([
    ['QUEUED', NOW.toISOString(), 'В очереди…', 'pending'],
    ['DONE', NOW.toISOString(), 'Готово', 'done'],
    ['EXPIRED', NOW.toISOString(), 'Истекло', 'failed'],
    ['UPLOADING', new Date(NOW.getTime() - 29 * 60_000).toISOString(), 'Загрузка…', 'pending'],
    ['UPLOADING', new Date(NOW.getTime() - 31 * 60_000).toISOString(), 'Не загружено', 'failed'],
  ])('status %s created %s reads %s', (status, createdAt, label, tone) => {
    expect(statusView(listItem('a', { status: status as never, createdAt }), NOW.getTime())).toStrictEqual({
      label,
      tone,
    });
  });

  it.each<[Partial<Parameters<typeof listItem>[1]>, string]>([
    [{}, 'Сегодня, 10:30 · 1:05 · 2 спик.'],
    [{ durationSeconds: null, detectedSpeakers: 0 }, 'Сегодня, 10:30'],
    [{ createdAt: '', detectedSpeakers: null }, '1:05'],
  ])('card line for %j', (extra, line) => {
    expect(cardMeta(listItem('a', { createdAt: NOW.toISOString(), ...extra }), NOW)).toBe(line);
  });
});

// A card listed by this device carries this device's clock; the record's copy, the service's. A second
// apart can be a minute apart on the screen, so both name the minute of the card.
describe('one record, one minute', () => {
  const at = (h: number, m: number, s: number, ms = 0) => new Date(2025, 0, 6, h, m, s, ms).toISOString();
  it.each<[string, string, string | undefined, string]>([
    ['the copy a second later, across the minute', at(10, 17, 59, 600), at(10, 18, 0, 400), '10:17'],
    ['the copy a second earlier, across the minute', at(10, 18, 0, 200), at(10, 17, 59), '10:18'],
    ['the same moment in both', at(10, 17, 30), at(10, 17, 30), '10:17'],
    ['no copy yet', at(10, 17, 59, 999), undefined, '10:17'],
    ['a card without a time of its own', '', at(10, 18, 5), '10:18'],
  ])('%s', (_, listed, stored, clock) => {
    const item = listItem('a', { createdAt: listed, durationSeconds: 65, detectedSpeakers: 2 });
    const detail =
      stored === undefined ? null : ({ id: 'a', status: 'DONE', createdAt: stored } as MeetingDetail);
    const shown = (line: string) => /\d\d:\d\d/.exec(line)?.[0];
    expect(shown(recordMeta(item, detail))).toBe(clock);
    if (listed !== '') expect(shown(cardMeta(item, NOW))).toBe(clock);
  });
});
