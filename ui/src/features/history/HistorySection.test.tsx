import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useSettingsStore, type HotkeyBinding } from '../settings';
import { provideDictationControls, type DictationPhase } from './dictationControls';
import { provideKeptDictations } from './keptDictations';
import { HistorySection } from './HistorySection';
import { useHistoryStore, type HistoryEntry } from './historyStore';

// Local time: Monday 6 January 2025, 22:50.
const NOW = new Date(2025, 0, 6, 22, 50);
const HOUR = 3_600_000;
const hoursAgo = (hours: number) => new Date(NOW.getTime() - hours * HOUR);

function entry(id: string, date: Date, extra: Partial<HistoryEntry> = {}): HistoryEntry {
  return {
    id,
    date: date.toISOString(),
    durationSec: 2.4,
    rawText: `сырой ${id}`,
    cleanedText: `Чистый ${id}.`,
    appName: null,
    cleanupFailed: false,
    ...extra,
  };
}

const initialSettings = useSettingsStore.getState();

beforeEach(() => {
  useSettingsStore.setState(initialSettings, true);
  useHistoryStore.setState({ items: [] });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  localStorage.clear();
});

/**
 * A fixed clock for the day groups. Only the date is faked: the user-event helpers wait on real
 * timers between steps, so the test of the copy confirmations fakes the timers itself.
 */
function at(now: Date) {
  vi.useFakeTimers({ now, toFake: ['Date'] });
  return userEvent.setup();
}

function show(items: HistoryEntry[]) {
  useHistoryStore.setState({ items });
  return render(<HistorySection />);
}

const headings = () => screen.queryAllByRole('heading', { level: 2 }).map((h) => h.textContent);
const card = (text: string) => screen.getByText(text).closest('li')!;
const rangeButton = (name: string) =>
  within(screen.getByRole('group', { name: 'Период' })).getByRole('button', { name });

describe('the list', () => {
  const items = [
    entry('a', hoursAgo(1), { appName: 'Telegram' }),
    entry('b', hoursAgo(23)),
    entry('c', hoursAgo(30)),
    entry('d', hoursAgo(100)),
  ];

  it('groups the cards by day, and the period and the search narrow them', async () => {
    const user = at(NOW);
    show(items);
    expect(rangeButton('Всё').getAttribute('aria-pressed')).toBe('true');
    expect(headings()).toStrictEqual(['Сегодня', 'Вчера', '2 января']);
    expect(within(screen.getByRole('region', { name: 'Вчера' })).getAllByRole('listitem')).toHaveLength(2);
    expect(card('Чистый a.').textContent).toContain('21:50 · 2.4с · Telegram');

    await user.click(rangeButton('Сегодня'));
    expect(rangeButton('Сегодня').getAttribute('aria-pressed')).toBe('true');
    // 23 hours ago is yesterday's date, yet inside the last 24 hours.
    expect(headings()).toStrictEqual(['Сегодня', 'Вчера']);
    expect(screen.queryByText('Чистый c.')).toBeNull();

    await user.click(rangeButton('7 дней'));
    await user.type(screen.getByPlaceholderText('Поиск…'), 'СЫРОЙ D');
    expect(screen.getAllByRole('listitem').map((li) => li.querySelector('span')!.textContent)).toStrictEqual([
      'Чистый d.',
    ]);
  });

  it('shows the raw text on a card whose cleaned text is empty', () => {
    at(NOW);
    show([entry('a', hoursAgo(1), { cleanedText: '', rawText: 'только распознанное' })]);
    expect(card('только распознанное').textContent).toContain('21:50 · 2.4с');
  });

  it('copies the shown text from a card and deletes a card at once, without opening either', async () => {
    const user = at(NOW);
    show(items);
    await user.click(within(card('Чистый b.')).getByRole('button', { name: 'Копировать' }));
    expect(await navigator.clipboard.readText()).toBe('Чистый b.');
    expect(screen.queryByRole('dialog')).toBeNull();

    await user.click(within(card('Чистый a.')).getByRole('button', { name: 'Удалить' }));
    expect(screen.queryByText('Чистый a.')).toBeNull();
    expect(useHistoryStore.getState().items.map((e) => e.id)).toStrictEqual(['b', 'c', 'd']);
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('the empty list', () => {
  const label = (text: string): HotkeyBinding => ({ kind: 'chord', vk: 32, label: text });

  it.each([
    [
      'nothing recorded yet',
      [],
      '',
      'push',
      'Правый Alt',
      'Пока ничего не записано',
      'Зажми Правый Alt и говори',
    ],
    [
      'a search that finds nothing',
      [entry('a', NOW)],
      'нет такого',
      'toggle',
      'Ctrl+Space',
      'Ничего не найдено',
      'Нажми Ctrl+Space и говори',
    ],
  ] as const)('with %s', async (_name, items, query, mode, hotkey, title, hint) => {
    const user = at(NOW);
    useSettingsStore.getState().set('mode', mode);
    useSettingsStore.getState().set('hotkey', label(hotkey));
    show([...items]);
    if (query) await user.type(screen.getByPlaceholderText('Поиск…'), query);
    expect(screen.getByText(title)).toBeTruthy();
    expect(screen.getByText(title).nextElementSibling!.textContent).toBe(hint);
    expect(screen.queryAllByRole('listitem')).toHaveLength(0);
  });

  it('follows the hotkey while shown', () => {
    show([]);
    act(() => {
      useSettingsStore.getState().set('hotkey', label('F9'));
      useSettingsStore.getState().set('mode', 'toggle');
    });
    expect(screen.getByText('Пока ничего не записано').nextElementSibling!.textContent).toBe(
      'Нажми F9 и говори',
    );
  });
});

describe('the entry dialog', () => {
  function dialogView() {
    const dialog = screen.getByRole('dialog', { name: 'Запись' });
    return {
      columns: within(dialog)
        .queryAllByRole('region')
        .map((r) => [r.getAttribute('aria-label'), r.querySelector('p')!.textContent]),
      buttons: within(dialog.querySelector('footer')!)
        .getAllByRole('button')
        .map((b) => b.textContent),
    };
  }

  it.each([
    [
      'different texts',
      { cleanedText: 'Встреча в пятницу.', rawText: 'встреча ээ в пятницу' },
      [
        ['Распознавание', 'встреча ээ в пятницу'],
        ['Чистовик', 'Встреча в пятницу.'],
      ],
      ['Копировать чистовик', 'Копировать сырой', 'Удалить'],
    ],
    [
      'an empty cleaned text',
      { cleanedText: '', rawText: 'только распознанное' },
      [['Текст', 'только распознанное']],
      ['Копировать', 'Удалить'],
    ],
    [
      'an empty raw text',
      { cleanedText: 'Только чистовик.', rawText: '' },
      [['Текст', 'Только чистовик.']],
      ['Копировать', 'Удалить'],
    ],
    [
      'texts that differ only at the ends',
      { cleanedText: 'Одно и то же\n', rawText: '  Одно и то же' },
      [['Текст', 'Одно и то же\n']],
      ['Копировать', 'Удалить'],
    ],
    ['no text at all', { cleanedText: '', rawText: '' }, [['Текст', '—']], ['Копировать', 'Удалить']],
  ])('with %s', async (_name, texts, columns, buttons) => {
    const user = at(NOW);
    show([entry('x', hoursAgo(1), texts)]);
    await user.click(screen.getAllByRole('listitem')[0]!);
    expect(dialogView()).toStrictEqual({ columns, buttons });
  });

  it('heads with the date, duration and word count, and warns when clean-up failed', async () => {
    const user = at(NOW);
    const failed = entry('f', new Date(2025, 0, 5, 14, 3), {
      durationSec: 2.44,
      cleanedText: 'раз два  три',
      rawText: 'раз два  три',
      cleanupFailed: true,
    });
    show([entry('ok', NOW), failed]);

    await user.click(card('Чистый ok.'));
    const warning = 'Очистка не выполнена — показан распознанный текст без редактуры.';
    expect(screen.queryByText(warning)).toBeNull();
    await user.keyboard('{Escape}');

    await user.click(card('раз два три'));
    const dialog = screen.getByRole('dialog', { name: 'Запись' });
    expect(within(dialog).getByText('5 января, 14:03 · 2.4с · 3 сл.')).toBeTruthy();
    expect(within(dialog).getByText(warning)).toBeTruthy();
  });

  it('marks a dictation no program took, on its card and in its dialog', async () => {
    const user = at(NOW);
    show([entry('kept', hoursAgo(1), { notPasted: true }), entry('ok', hoursAgo(2))]);
    expect(screen.getAllByText('Не вставлено')).toHaveLength(1);
    expect(card('Чистый kept.').textContent).toContain('Не вставлено');
    await user.click(card('Чистый kept.'));
    const dialog = screen.getByRole('dialog', { name: 'Запись' });
    expect(within(dialog).getByText(/Он остался в буфере обмена/)).toBeTruthy();
  });

  it('confirms each copy for 1200 ms, copying clean and raw text', () => {
    // Only its clipboard stand-in is used: its clicks would wait on the timers faked here.
    userEvent.setup();
    const writeText = vi.spyOn(navigator.clipboard, 'writeText');
    vi.useFakeTimers({ now: NOW });
    show([entry('x', hoursAgo(1), { cleanedText: 'Чисто.', rawText: 'грязно' })]);
    fireEvent.click(card('Чисто.'));

    fireEvent.click(screen.getByRole('button', { name: 'Копировать чистовик' }));
    expect(writeText).toHaveBeenLastCalledWith('Чисто.');
    expect(dialogView().buttons).toStrictEqual(['Скопировано ✓', 'Копировать сырой', 'Удалить']);

    act(() => vi.advanceTimersByTime(600));
    fireEvent.click(screen.getByRole('button', { name: 'Копировать сырой' }));
    expect(writeText).toHaveBeenLastCalledWith('грязно');
    expect(dialogView().buttons).toStrictEqual(['Скопировано ✓', 'Скопировано ✓', 'Удалить']);

    act(() => vi.advanceTimersByTime(599));
    expect(dialogView().buttons).toStrictEqual(['Скопировано ✓', 'Скопировано ✓', 'Удалить']);
    act(() => vi.advanceTimersByTime(1));
    expect(dialogView().buttons).toStrictEqual(['Копировать чистовик', 'Скопировано ✓', 'Удалить']);
    act(() => vi.advanceTimersByTime(600));
    expect(dialogView().buttons).toStrictEqual(['Копировать чистовик', 'Копировать сырой', 'Удалить']);
  });

  it('still confirms a copy the clipboard refused', async () => {
    const user = at(NOW);
    show([entry('x', hoursAgo(1), { cleanedText: 'Текст', rawText: 'Текст' })]);
    await user.click(card('Текст'));
    const write = vi.spyOn(navigator.clipboard, 'writeText').mockRejectedValue(new Error('denied'));
    await user.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Копировать' }));
    expect(write).toHaveBeenCalledWith('Текст');
    expect(dialogView().buttons).toStrictEqual(['Скопировано ✓', 'Удалить']);
  });

  it('closes on Escape and on a click outside, not on a click inside', async () => {
    const user = at(NOW);
    show([entry('x', hoursAgo(1))]);
    await user.click(card('Чистый x.'));
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).toBeNull();

    await user.click(card('Чистый x.'));
    await user.click(within(screen.getByRole('dialog')).getByText('Чистовик'));
    expect(screen.getByRole('dialog')).toBeTruthy();
    await user.click(document.querySelector('.dialog-backdrop')!);
    expect(screen.queryByRole('dialog')).toBeNull();

    await user.click(card('Чистый x.'));
    await user.click(screen.getByRole('button', { name: 'Закрыть' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(useHistoryStore.getState().items).toHaveLength(1);
  });

  it('"Удалить" removes the entry and closes', async () => {
    const user = at(NOW);
    show([entry('x', hoursAgo(1)), entry('y', hoursAgo(2))]);
    await user.click(card('Чистый x.'));
    await user.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Удалить' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(useHistoryStore.getState().items.map((e) => e.id)).toStrictEqual(['y']);
    expect(screen.queryByText('Чистый x.')).toBeNull();
  });
});

describe('the dictation button', () => {
  /** A stand-in pipeline: its phase is set by the test, start and stop are recorded. */
  function fakePipeline(initial: DictationPhase) {
    let phase = initial;
    const listeners = new Set<() => void>();
    return {
      start: vi.fn(),
      stop: vi.fn(),
      phase: () => phase,
      subscribe(listener: () => void) {
        listeners.add(listener);
        return () => void listeners.delete(listener);
      },
      move(next: DictationPhase) {
        phase = next;
        for (const listener of [...listeners]) listener();
      },
    };
  }

  const headerButton = () => within(screen.getByRole('banner')).getByRole('button');
  let withdraw = () => undefined as void;
  afterEach(() => withdraw());

  it.each<[DictationPhase, string, boolean, 'start' | 'stop' | null]>([
    ['idle', 'Записать', false, 'start'],
    ['recording', 'Остановить', false, 'stop'],
    ['transcribing', 'Обработка…', true, null],
    ['cleaning', 'Обработка…', true, null],
    ['error', 'Записать', false, 'start'],
    // A phase a newer pipeline might add gets the idle button, not a blank one.
    ['paused' as DictationPhase, 'Записать', false, 'start'],
  ])('while %s reads "%s"', async (phase, label, disabled, calls) => {
    const user = userEvent.setup();
    const pipeline = fakePipeline(phase);
    withdraw = provideDictationControls(pipeline);
    show([]);
    expect(headerButton().textContent).toBe(label);
    expect(headerButton().hasAttribute('disabled')).toBe(disabled);
    await user.click(headerButton());
    expect([pipeline.start.mock.calls.length, pipeline.stop.mock.calls.length]).toStrictEqual([
      calls === 'start' ? 1 : 0,
      calls === 'stop' ? 1 : 0,
    ]);
  });

  it('follows the pipeline as it moves, and a provider that comes or goes while shown', async () => {
    const user = userEvent.setup();
    show([]);
    const error = vi.spyOn(console, 'error');
    expect(headerButton().textContent).toBe('Записать');
    await user.click(headerButton());
    expect(error).not.toHaveBeenCalled();

    const pipeline = fakePipeline('idle');
    act(() => void (withdraw = provideDictationControls(pipeline)));
    act(() => pipeline.move('recording'));
    expect(headerButton().textContent).toBe('Остановить');
    act(() => pipeline.move('cleaning'));
    expect(headerButton().textContent).toBe('Обработка…');

    act(() => withdraw());
    expect(headerButton().textContent).toBe('Записать');
    await user.click(headerButton());
    expect(pipeline.start).not.toHaveBeenCalled();
  });

  it('reports a start that fails instead of leaving the rejection unhandled', async () => {
    const user = userEvent.setup();
    const pipeline = fakePipeline('idle');
    pipeline.start.mockRejectedValue('no_input_device');
    withdraw = provideDictationControls(pipeline);
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    show([]);
    await user.click(headerButton());
    await vi.waitFor(() => expect(error).toHaveBeenCalledWith(expect.any(String), 'no_input_device'));
  });
});

describe('dictations the service did not answer', () => {
  it('stand among the others at their time, with their reason, "Повторить" and "Удалить"', async () => {
    const user = at(NOW);
    const retry = vi.fn();
    const remove = vi.fn();
    const unsent = {
      id: 'u1',
      date: hoursAgo(2).toISOString(),
      durationSec: 9.5,
      message: 'Нет связи с сервисом',
    };
    const list = [unsent];
    const withdraw = provideKeptDictations({
      items: () => list,
      retrying: () => null,
      subscribe: () => () => undefined,
      retry,
      remove,
    });
    try {
      show([entry('newer', hoursAgo(1)), entry('older', hoursAgo(3))]);
      const cards = screen.getAllByRole('listitem').map((li) => li.textContent);
      expect(cards).toHaveLength(3);
      expect(cards[1]).toContain('Не отправлено');
      expect(cards[1]).toContain('Нет связи с сервисом');
      expect(cards[1]).toContain('9.5с');
      const card = screen.getByText('Не отправлено').closest('li')!;
      await user.click(within(card).getByRole('button', { name: 'Повторить' }));
      expect(retry).toHaveBeenCalledWith('u1');
      await user.click(within(card).getByRole('button', { name: 'Удалить' }));
      expect(remove).toHaveBeenCalledWith('u1');
      // It has no text to find.
      await user.type(screen.getByRole('searchbox', { name: 'Поиск' }), 'Чистый');
      expect(screen.queryByText('Не отправлено')).toBeNull();
    } finally {
      withdraw();
    }
  });

  it('while one is sent again, its button says so and no other can be sent', () => {
    const items = [
      { id: 'a', date: hoursAgo(1).toISOString(), durationSec: 1, message: 'Сервис не ответил' },
      { id: 'b', date: hoursAgo(2).toISOString(), durationSec: 1, message: 'Сервис не ответил' },
    ];
    const withdraw = provideKeptDictations({
      items: () => items,
      retrying: () => 'a',
      subscribe: () => () => undefined,
      retry: () => undefined,
      remove: () => undefined,
    });
    try {
      show([]);
      const buttons = screen
        .getAllByRole('button')
        .filter((b) => /Повторить|Отправляем/.test(b.textContent ?? ''));
      expect(buttons.map((b) => [b.textContent, (b as HTMLButtonElement).disabled])).toStrictEqual([
        ['Отправляем…', true],
        ['Повторить', true],
      ]);
    } finally {
      withdraw();
    }
  });
});
