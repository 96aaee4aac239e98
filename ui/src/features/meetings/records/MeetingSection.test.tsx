// The section against a fake service, with the session controller's store set by hand and its
// operations replaced by spies: the header's action, the list area, and the phase bars.
import { act, cleanup, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installSignedInService, type SignedInService } from '../../../shared/api/testService';
import type { Reply } from '../../../shared/api/testService';
import { removeTestShell } from '../../../shared/testShell';
import { useProfileStore, type RoutingProfile } from '../../integrations';
import { useMeetingSessionStore } from '../session/sessionStore';
import type { MeetingSource, SessionPhase } from '../types';
import { resetMeetingListForTest, useMeetingListStore } from './listStore';
import { InPersonSection, MeetingSection } from './MeetingSection';
import { readyHint } from './PhaseBars';
import { provideProfileChooser } from './profileChooserSlot';
import { listItem } from './testRecords';

const initialSession = useMeetingSessionStore.getState();
const initialProfiles = useProfileStore.getState();
let service: SignedInService;
const spies = () => ({
  start: vi.fn(async (_source: MeetingSource) => undefined),
  stop: vi.fn(async () => undefined),
  sendNow: vi.fn(),
  cancelSend: vi.fn(),
  retryUpload: vi.fn(async () => undefined),
  dismissError: vi.fn(),
});
let ops: ReturnType<typeof spies>;

beforeEach(async () => {
  service = await installSignedInService();
  service.route('GET /v1/meeting', () => ({ json: { meetings: [], nextCursor: null } }));
  ops = spies();
  useMeetingSessionStore.setState({ ...ops, phase: { kind: 'idle' }, elapsedMs: 0 });
});

afterEach(() => {
  cleanup();
  resetMeetingListForTest();
  useMeetingSessionStore.setState(initialSession, true);
  useProfileStore.setState(initialProfiles, true);
  removeTestShell();
});

const setPhase = (phase: SessionPhase, elapsedMs = 0) =>
  act(() => useMeetingSessionStore.setState({ phase, elapsedMs }));
const header = () => screen.getByRole('banner');

describe('the header action', () => {
  const countdown: SessionPhase = {
    kind: 'countdown',
    source: 'CALL',
    meetingId: 'm',
    secondsLeft: 3,
    stop: { durationSec: 1, fileSize: 1, channelLayout: 'stereo', sampleRate: 16000 },
  };
  it.each<[string, SessionPhase, number, MeetingSource, string, boolean, 'start' | 'stop' | null]>([
    ['idle', { kind: 'idle' }, 0, 'CALL', 'Записать', false, 'start'],
    [
      'recording this source',
      { kind: 'recording', source: 'CALL', meetingId: 'm' },
      65_999,
      'CALL',
      'Остановить · 1:05',
      false,
      'stop',
    ],
    [
      'recording an hour',
      { kind: 'recording', source: 'IN_PERSON', meetingId: 'm' },
      3_725_000,
      'IN_PERSON',
      'Остановить · 1:02:05',
      false,
      'stop',
    ],
    [
      'recording another source',
      { kind: 'recording', source: 'VOICE_NOTE', meetingId: 'm' },
      5000,
      'CALL',
      'Записать',
      true,
      null,
    ],
    ['preparing', { kind: 'preparing' }, 0, 'CALL', 'Записать', true, null],
    ['counting down', countdown, 0, 'IN_PERSON', 'Записать', true, null],
    ['uploading', { kind: 'uploading', progress: 10 }, 0, 'CALL', 'Записать', true, null],
    [
      'processing',
      { kind: 'processing', meetingId: 'm', status: 'QUEUED', progress: 15, estimatedReadyAt: null },
      0,
      'CALL',
      'Записать',
      false,
      'start',
    ],
    ['failed', { kind: 'error', message: 'x' }, 0, 'IN_PERSON', 'Записать', false, 'start'],
  ])('while %s', async (_name, phase, elapsedMs, source, label, disabled, called) => {
    const user = userEvent.setup();
    setPhase(phase, elapsedMs);
    render(<MeetingSection source={source as 'CALL' | 'IN_PERSON'} />);
    const button = within(header()).getByRole('button');
    expect([button.textContent, button.hasAttribute('disabled')]).toStrictEqual([label, disabled]);
    await user.click(button);
    expect([ops.start.mock.calls, ops.stop.mock.calls]).toStrictEqual([
      called === 'start' ? [[source]] : [],
      called === 'stop' ? [[]] : [],
    ]);
  });

  it('shows the profile chooser only with two profiles and while a recording can start', () => {
    const withdraw = provideProfileChooser(() => <select aria-label="Профиль" />);
    try {
      const some = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `p${i}` }) as RoutingProfile);
      act(() => useProfileStore.setState({ profiles: some(1) }));
      render(<InPersonSection />);
      expect(screen.queryByLabelText('Профиль')).toBeNull();
      act(() => useProfileStore.setState({ profiles: some(2) }));
      expect(screen.getByLabelText('Профиль')).toBeTruthy();
      setPhase({ kind: 'uploading', progress: 0 });
      expect(screen.queryByLabelText('Профиль')).toBeNull();
    } finally {
      withdraw();
    }
  });
});

describe('the list', () => {
  const page = (meetings: unknown[], nextCursor: string | null = null): Reply => ({
    json: { meetings, nextCursor },
  });

  it('loads each time it is shown, with a spinner meanwhile and the hint when empty', async () => {
    let release!: (reply: Reply) => void;
    service.route('GET /v1/meeting', () => new Promise<Reply>((resolve) => (release = resolve)));
    const { unmount } = render(<MeetingSection source="CALL" />);
    expect(await screen.findByLabelText('Загрузка')).toBeTruthy();
    await act(async () => release(page([])));
    expect(screen.getByText('Здесь появятся ваши созвоны')).toBeTruthy();
    expect(screen.getByText('Запись онлайн-встреч с расшифровкой, конспектом и задачами')).toBeTruthy();
    unmount();

    service.route('GET /v1/meeting', () => ({ status: 503, json: { message: 'Сервис недоступен' } }));
    render(<InPersonSection />);
    expect(await screen.findByText('Сервис недоступен')).toBeTruthy();
    expect(screen.getByText('Здесь появятся ваши встречи')).toBeTruthy();
    expect(service.callsTo('GET /v1/meeting').map((c) => c.path)).toStrictEqual([
      '/v1/meeting?source=CALL&limit=30',
      '/v1/meeting?source=IN_PERSON&limit=30',
    ]);
  });

  it('pages on with "Показать ещё", which waits while loading', async () => {
    const user = userEvent.setup();
    let release!: (reply: Reply) => void;
    service.route('GET /v1/meeting', ({ path }) =>
      path.includes('cursor')
        ? new Promise<Reply>((resolve) => (release = resolve))
        : page([listItem('a')], 'c2'),
    );
    render(<MeetingSection source="CALL" />);
    await user.click(await screen.findByRole('button', { name: 'Показать ещё' }));
    const more = screen.getByRole('button', { name: 'Загрузка…' });
    expect(more.hasAttribute('disabled')).toBe(true);
    await act(async () => release(page([listItem('b')])));
    expect(screen.getAllByRole('listitem')).toHaveLength(2);
    expect(screen.queryByRole('button', { name: /Показать ещё|Загрузка…/ })).toBeNull();
  });

  it('writes each card and opens only finished ones', async () => {
    const user = userEvent.setup();
    const now = Date.now();
    service.route('GET /v1/meeting', () =>
      page([
        listItem('done', { title: null }),
        listItem('failed', {
          status: 'FAILED',
          failureCode: 'no_speech',
          durationSeconds: null,
          detectedSpeakers: 0,
        }),
        listItem('stalled', { status: 'UPLOADING', createdAt: new Date(now - 31 * 60_000).toISOString() }),
        listItem('busy', { status: 'SUMMARIZING' }),
      ]),
    );
    service.route('GET /v1/meeting/busy/status', () => ({ json: { status: 'SUMMARIZING' } }));
    render(<MeetingSection source="CALL" />);
    const cards = await screen.findAllByRole('listitem');
    const view = cards.map((card) => [
      card.querySelector('.meeting-card__title')!.textContent,
      card.querySelector('.meeting-card__failure')?.textContent ?? null,
      card.querySelector('.meeting-card__status')!.className.split('--')[1],
      card.querySelector('.meeting-card__status')!.textContent,
      card.querySelector('.meeting-card__spinner') !== null,
    ]);
    expect(view).toStrictEqual([
      ['Без названия', null, 'done', 'Готово', false],
      ['Встреча failed', 'В записи не распознана речь', 'failed', 'Ошибка', false],
      ['Встреча stalled', null, 'failed', 'Не загружено', false],
      ['Встреча busy', null, 'pending', 'Готовим конспект…', true],
    ]);
    expect(cards[1]!.textContent).toMatch(/^Встреча failedСегодня, \d\d:\d\dВ записи/);

    await user.click(cards[3]!);
    await user.click(cards[1]!);
    expect(screen.queryByRole('dialog')).toBeNull();
    service.route('GET /v1/meeting/done', () => ({ status: 500 }));
    await user.click(cards[0]!);
    expect(screen.getByRole('dialog')).toBeTruthy();
  });

  it('deletes a card at once, without opening it', async () => {
    const user = userEvent.setup();
    service.route('GET /v1/meeting', () => page([listItem('a'), listItem('b')]));
    render(<MeetingSection source="CALL" />);
    const first = (await screen.findAllByRole('listitem'))[0]!;
    await user.click(within(first).getByRole('button', { name: 'Удалить' }));
    expect(screen.getAllByRole('listitem')).toHaveLength(1);
    expect(screen.queryByRole('dialog')).toBeNull();
    await waitFor(() => expect(service.callsTo('DELETE /v1/meeting/a')).toHaveLength(1));
    expect(useMeetingListStore.getState().lists.CALL.items.map((i) => i.id)).toStrictEqual(['b']);
  });
});

describe('the phase bars', () => {
  it('counts down with "Отправить" and "Отмена"', async () => {
    const user = userEvent.setup();
    render(<MeetingSection source="IN_PERSON" />);
    setPhase({
      kind: 'countdown',
      source: 'CALL',
      meetingId: 'm',
      secondsLeft: 4,
      stop: { durationSec: 1, fileSize: 1, channelLayout: 'stereo', sampleRate: 16000 },
    });
    expect(screen.getByRole('status').textContent).toContain('Отправка на расшифровку через 4 с…');
    await user.click(screen.getByRole('button', { name: 'Отправить' }));
    await user.click(screen.getByRole('button', { name: 'Отмена' }));
    expect([ops.sendNow.mock.calls.length, ops.cancelSend.mock.calls.length]).toStrictEqual([1, 1]);
  });

  it.each<[string, SessionPhase, string, number]>([
    ['uploading', { kind: 'uploading', progress: 42 }, 'Загрузка записи…', 42],
    [
      'processing without an estimate',
      { kind: 'processing', meetingId: 'm', status: 'QUEUED', progress: 15, estimatedReadyAt: 'скоро' },
      'Обработка…',
      15,
    ],
  ])('shows %s with its progress', (_name, phase, text, progress) => {
    render(<MeetingSection source="CALL" />);
    setPhase(phase);
    expect(screen.getByRole('status').textContent).toBe(text);
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe(String(progress));
    expect((screen.getByRole('progressbar').firstChild as HTMLElement).style.width).toBe(`${progress}%`);
  });

  it.each<[string, number | null, string]>([
    ['in the future', 5 * 60_000, ' · готово ~12:05'],
    ['a minute ago', -60_000, ' · готово ~11:59'],
    ['over a minute ago', -61_000, ''],
    ['unreadable', null, ''],
  ])('promises the ready time when the estimate is %s', (_name, offset, hint) => {
    const now = new Date(2025, 2, 10, 12, 0).getTime();
    const estimate = offset === null ? 'soon' : new Date(now + offset).toISOString();
    expect(readyHint(estimate, now)).toBe(hint);
  });

  it.each<[boolean | undefined, string[]]>([
    [true, ['Повторить', 'Закрыть']],
    [false, ['Закрыть']],
    [undefined, ['Закрыть']],
  ])('reports an error (retry %s) and dismisses it', async (retry, buttons) => {
    const user = userEvent.setup();
    render(<MeetingSection source="CALL" />);
    setPhase({ kind: 'error', message: 'Микрофон не найден', retry });
    const bar = screen.getByRole('alert');
    expect(bar.textContent).toBe('Ошибка: Микрофон не найден' + (retry ? 'Повторить' : ''));
    expect(
      within(bar)
        .getAllByRole('button')
        .map((b) => b.getAttribute('aria-label') ?? b.textContent),
    ).toStrictEqual(buttons);
    if (retry) await user.click(within(bar).getByRole('button', { name: 'Повторить' }));
    await user.click(within(bar).getByRole('button', { name: 'Закрыть' }));
    expect([ops.retryUpload.mock.calls.length, ops.dismissError.mock.calls.length]).toStrictEqual([
      retry ? 1 : 0,
      1,
    ]);
  });
});
