// The notes section against a fake service, with today fixed and the session controller's store set
// by hand: the calendar and its arrows, the dots against the day list, and the record button.
import { act, cleanup, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, removeTestShell } from '../../shared/testShell';
import {
  resetMeetingListForTest,
  useMeetingSessionStore,
  type MeetingListItem,
  type SessionPhase,
} from '../meetings';
import { NotesSection } from './NotesSection';
import { resetRemindersForTest } from './reminderStore';
import { installNotesService, note, type NotesService } from './testNotes';

const initialSession = useMeetingSessionStore.getState();
let service: NotesService;
const spies = () => ({
  start: vi.fn(async (_source: string, _options?: object) => undefined),
  stop: vi.fn(async () => undefined),
});
let ops: ReturnType<typeof spies>;

const listing = (items: MeetingListItem[]) =>
  service.route('GET /v1/meeting', () => ({ json: { meetings: items, nextCursor: null } }));

async function showOn(today: Date, items: MeetingListItem[] = []) {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(today);
  listing(items);
  render(<NotesSection />);
  await waitFor(() => expect(service.callsTo('GET /v1/meeting').length).toBeGreaterThan(0));
  await waitFor(() => expect(screen.queryByLabelText('Загрузка')).toBeNull());
}

beforeEach(async () => {
  service = await installNotesService();
  ops = spies();
  useMeetingSessionStore.setState({ ...ops, phase: { kind: 'idle' }, elapsedMs: 0 });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  resetMeetingListForTest();
  resetRemindersForTest();
  useMeetingSessionStore.setState(initialSession, true);
  removeTestShell();
});

const dayButtons = () => [...document.querySelectorAll<HTMLButtonElement>('.notes-day')];
const shownDays = () => dayButtons().map((b) => b.dataset.day);
const dayButton = (key: string) =>
  document.querySelector<HTMLButtonElement>(`.notes-day[data-day="${key}"]`)!;
const title = () => screen.getByRole('heading', { level: 1 }).textContent;
const cardTitles = () => [...document.querySelectorAll('.note-card__title')].map((t) => t.textContent);

describe('the calendar', () => {
  it('starts on this week with today selected, and its arrows move by seven days', async () => {
    const user = userEvent.setup();
    await showOn(new Date(2025, 2, 5, 12));
    expect(title()).toMatch(/^Март 2025/);
    expect(shownDays()).toStrictEqual([
      '2025-03-03',
      '2025-03-04',
      '2025-03-05',
      '2025-03-06',
      '2025-03-07',
      '2025-03-08',
      '2025-03-09',
    ]);
    expect(
      [...document.querySelectorAll('.notes-calendar__weekday')].map((d) => d.textContent),
    ).toStrictEqual(['Пн', 'Вт', 'Ср', 'Чт', 'Пт', 'Сб', 'Вс']);
    expect(dayButton('2025-03-05').getAttribute('aria-current')).toBe('date');
    expect(dayButton('2025-03-05').getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe('Заметки за 5 марта');

    await user.click(screen.getByRole('button', { name: 'Назад' }));
    expect(shownDays()[0]).toBe('2025-02-24');
    expect(title()).toMatch(/^Февраль 2025/);
    await user.click(screen.getByRole('button', { name: 'Вперёд' }));
    await user.click(screen.getByRole('button', { name: 'Вперёд' }));
    expect(shownDays()[0]).toBe('2025-03-10');
  });

  it('shows six weeks in month view and moves 30 days, so 31 January goes on to March', async () => {
    const user = userEvent.setup();
    await showOn(new Date(2025, 0, 31, 12));
    await user.click(screen.getByRole('button', { name: 'Месяц' }));
    expect(screen.getByRole('button', { name: 'Месяц' }).getAttribute('aria-pressed')).toBe('true');
    expect(dayButtons()).toHaveLength(42);
    expect(shownDays()[0]).toBe('2024-12-30');
    expect(dayButton('2024-12-31').className).toContain('notes-day--outside');
    expect(dayButton('2025-01-01').className).not.toContain('notes-day--outside');

    await user.click(screen.getByRole('button', { name: 'Вперёд' }));
    expect(title()).toMatch(/^Март 2025/);
    expect(shownDays()[0]).toBe('2025-02-24');
    expect(dayButtons()).toHaveLength(42);
  });
});

describe('the day list', () => {
  it('agrees with the dots, filing a note without noteDate under the UTC date of its creation', async () => {
    const user = userEvent.setup();
    // Just after midnight on 5 March in Tokyo, still 4 March in UTC.
    const earlyUtc = '2025-03-04T15:30:00.000Z';
    await showOn(new Date(2025, 2, 5, 12), [
      note('moved', { noteDate: '2025-03-07', createdAt: '2025-03-05T08:00:00.000Z' }),
      note('early', { createdAt: earlyUtc, title: 'Ранняя' }),
      note('untitled', { createdAt: '2025-03-04T20:00:00.000Z', title: null }),
    ]);

    for (const key of shownDays()) {
      await user.click(dayButton(key!));
      const dot = dayButton(key!).querySelector('.notes-day__dot') !== null;
      expect([key, cardTitles().length > 0]).toStrictEqual([key, dot]);
    }

    await user.click(dayButton('2025-03-04'));
    expect(cardTitles()).toStrictEqual(['Ранняя', 'Заметка']);
    const early = new Date(earlyUtc);
    const clock = `${String(early.getHours()).padStart(2, '0')}:${String(early.getMinutes()).padStart(2, '0')}`;
    expect(document.querySelector('.note-card__time')!.textContent).toBe(clock);

    await user.click(dayButton('2025-03-07'));
    expect(cardTitles()).toStrictEqual(['Заметка moved']);
    await user.click(dayButton('2025-03-05'));
    expect(screen.getByText('На этот день заметок нет')).toBeTruthy();
  });

  it('reads every page of notes', async () => {
    service.route('GET /v1/meeting', ({ path }) =>
      path.includes('cursor=p2')
        ? { json: { meetings: [note('second', { noteDate: '2025-03-05' })], nextCursor: null } }
        : { json: { meetings: [note('first', { noteDate: '2025-03-05' })], nextCursor: 'p2' } },
    );
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2025, 2, 5, 12));
    render(<NotesSection />);
    await waitFor(() => expect(cardTitles()).toStrictEqual(['Заметка first', 'Заметка second']));
    expect(service.callsTo('GET /v1/meeting').map((c) => c.path)).toStrictEqual([
      '/v1/meeting?source=VOICE_NOTE&limit=30',
      '/v1/meeting?source=VOICE_NOTE&limit=30&cursor=p2',
    ]);
  });

  it('spins while the list loads empty', async () => {
    const answer = deferred<{ json: unknown }>();
    service.route('GET /v1/meeting', () => answer.promise);
    render(<NotesSection />);
    expect(await screen.findByLabelText('Загрузка')).toBeTruthy();
    expect(screen.queryByText('На этот день заметок нет')).toBeNull();
    answer.resolve({ json: { meetings: [], nextCursor: null } });
    expect(await screen.findByText('На этот день заметок нет')).toBeTruthy();
  });

  it('opens a card in the note dialog', async () => {
    const user = userEvent.setup();
    await showOn(new Date(2025, 2, 5, 12), [note('n1', { noteDate: '2025-03-05' })]);
    await user.click(screen.getByRole('button', { name: /Заметка n1/ }));
    expect(within(screen.getByRole('dialog')).getByRole('heading', { level: 2 }).textContent).toBe(
      'Заметка n1',
    );
  });
});

describe('the record button', () => {
  const countdown: SessionPhase = {
    kind: 'countdown',
    source: 'CALL',
    meetingId: 'm',
    secondsLeft: 3,
    stop: { durationSec: 1, fileSize: 1, channelLayout: 'stereo', sampleRate: 16000 },
  };
  it.each<[string, SessionPhase, number, string, boolean]>([
    ['idle', { kind: 'idle' }, 0, 'Записать на эту дату', true],
    [
      'recording a note',
      { kind: 'recording', source: 'VOICE_NOTE', meetingId: 'm' },
      65_999,
      'Остановить · 1:05',
      true,
    ],
    [
      'recording a call',
      { kind: 'recording', source: 'CALL', meetingId: 'm' },
      5000,
      'Записать на эту дату',
      false,
    ],
    ['preparing', { kind: 'preparing' }, 0, 'Записать на эту дату', false],
    ['counting down', countdown, 0, 'Записать на эту дату', false],
    ['uploading', { kind: 'uploading', progress: 40 }, 0, 'Записать на эту дату', false],
    [
      'processing',
      { kind: 'processing', meetingId: 'm', status: 'QUEUED', progress: 15, estimatedReadyAt: null },
      0,
      'Записать на эту дату',
      true,
    ],
    ['after an error', { kind: 'error', message: 'x' }, 0, 'Записать на эту дату', true],
  ])('%s', async (_name, phase, elapsedMs, label, enabled) => {
    await showOn(new Date(2025, 2, 5, 12));
    act(() => useMeetingSessionStore.setState({ phase, elapsedMs }));
    const button = screen.getByRole('button', { name: label });
    expect(button.hasAttribute('disabled')).toBe(!enabled);
  });

  it('records a note for the chosen day, and stops it', async () => {
    const user = userEvent.setup();
    await showOn(new Date(2025, 2, 5, 12));
    await user.click(dayButton('2025-03-08'));
    await user.click(screen.getByRole('button', { name: 'Записать на эту дату' }));
    expect(ops.start).toHaveBeenCalledWith('VOICE_NOTE', { noteDate: '2025-03-08' });

    act(() =>
      useMeetingSessionStore.setState({ phase: { kind: 'recording', source: 'VOICE_NOTE', meetingId: 'm' } }),
    );
    await user.click(screen.getByRole('button', { name: /^Остановить/ }));
    expect(ops.stop).toHaveBeenCalledTimes(1);
  });
});
