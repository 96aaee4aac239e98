// Reading a record's transcript and tasks, and the texts and colours made from them.
import { describe, expect, it } from 'vitest';
import type { MeetingDetail, MeetingSummary } from '../types';
import {
  defaultSpeakerLabels,
  isConfidentTask,
  readTranscript,
  speakerColorIndex,
  speakerLabel,
  speakerOrder,
  tasksOf,
  transcriptText,
  type SpeakerNames,
} from './transcript';

const WITH_SPEAKERS: MeetingDetail['transcript'] = {
  speakers: [
    { id: 'mic', channelHint: 'user' },
    { channelHint: 'system' },
    { id: 'loop', channelHint: 'system' },
    { id: 'x' },
  ],
  segments: [
    { speakerId: 'mic', text: 'Начнём.', startSeconds: 0 },
    { speakerId: 'loop', text: 'Да.', startSeconds: 4.9 },
    { speakerId: 'x', text: 'И я.', startSeconds: 61 },
    { speakerId: 'late', text: 'Опоздал.', startSeconds: 3725 },
    { text: 'Шум.' },
  ],
};

describe('speaker labels', () => {
  const transcript = readTranscript({ transcript: WITH_SPEAKERS });
  const defaults = defaultSpeakerLabels(transcript);

  it.each<[string, string | null, SpeakerNames, string]>([
    ['the microphone side', 'mic', {}, 'Вы'],
    ['the other side of a call', 'loop', {}, 'Собеседник'],
    // Numbered among the speakers with an id, named or not: mic 1, loop 2, x 3.
    ['a speaker without a side', 'x', {}, 'Спикер 3'],
    ['an id only segments name', 'late', {}, 'late'],
    ['a segment without a speaker', null, { '': 'Кто-то' }, 'Речь'],
    ['a speaker the user named', 'x', { x: '  Ольга ' }, 'Ольга'],
    ['a name of spaces', 'mic', { mic: '   ' }, 'Вы'],
  ])('%s', (_name, id, names, label) => {
    expect(speakerLabel(id, defaults, names)).toBe(label);
  });

  it('orders the service’s speakers first, then ids first met in segments', () => {
    expect(speakerOrder(transcript)).toStrictEqual(['mic', 'loop', 'x', 'late']);
  });
});

describe('speaker colours', () => {
  // h = h·31 + code over the characters, unsigned 32-bit, then h mod 6.
  it.each<[string, number]>([
    ['', 0],
    ['a', 97 % 6],
    ['ab', (97 * 31 + 98) % 6],
    ['SPEAKER_00', 0],
    // Long enough to overflow 32 bits: without the unsigned wrap it would be colour 5.
    ['speaker-with-a-long-identifier-0001', 3],
  ])('%j gets colour %i', (id, index) => {
    expect(speakerColorIndex(id)).toBe(index);
  });
});

describe('the transcript as text', () => {
  it.each<[string, MeetingDetail['transcript'], SpeakerNames, string]>([
    [
      'segments with speakers and times',
      WITH_SPEAKERS,
      { loop: 'Пётр' },
      '[0:00] Вы: Начнём.\n\n[0:04] Пётр: Да.\n\n[1:01] Спикер 3: И я.\n\n[62:05] late: Опоздал.\n\nРечь: Шум.',
    ],
    [
      'a bare list with `speaker` and `start`',
      [
        { speaker: 'A', start: 1.2, text: 'Раз.' },
        { speaker: 'B', start: 10, text: 'Два.' },
      ] as MeetingDetail['transcript'],
      {},
      '[0:01] A: Раз.\n\n[0:10] B: Два.',
    ],
    ['no transcript', undefined, {}, ''],
    ['something unreadable', { segments: 'нет' } as unknown as MeetingDetail['transcript'], {}, ''],
  ])('for %s', (_name, raw, names, text) => {
    expect(transcriptText(readTranscript({ transcript: raw }), names)).toBe(text);
  });
});

describe('tasks', () => {
  it.each<[string, MeetingSummary | undefined, string[]]>([
    ['the tasks when there are any', { tasks: [{ title: 'Отчёт' }], actionItems: ['не то'] }, ['Отчёт']],
    [
      'action items when tasks are empty',
      { tasks: [], actionItems: ['Позвонить', { title: 'Письмо' }] },
      ['Позвонить', 'Письмо'],
    ],
    ['nothing without either', { text: 'Итог' }, []],
    ['nothing without a summary', undefined, []],
  ])('are %s', (_name, summary, titles) => {
    expect(tasksOf(summary).map((task) => task.title)).toStrictEqual(titles);
  });

  it.each<[unknown, boolean]>([
    [undefined, true],
    [0.6, true],
    [0.59, false],
    ['high', true],
    ['low', false],
    ['LOW', false],
  ])('confidence %j is confident: %s', (confidence, confident) => {
    expect(isConfidentTask({ title: 't', confidence: confidence as number | string | undefined })).toBe(
      confident,
    );
  });
});
