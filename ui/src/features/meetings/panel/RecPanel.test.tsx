import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installTestShell, removeTestShell, type TestShell } from '../../../shared/testShell';
import { HIDDEN_REC_PANEL, type PanelControl, type RecPanelState } from '../types';
import { ASANA_OFF_TOOLTIP, ASANA_ON_TOOLTIP } from './panelText';
import { RecPanel } from './RecPanel';

let shell: TestShell;
let controls: PanelControl[];

beforeEach(() => {
  localStorage.clear();
  shell = installTestShell({ 'shell:window.start_dragging': () => null }, 'rec');
  controls = [];
  shell.listen('meeting:control', (payload) => controls.push(payload as PanelControl));
});

afterEach(() => {
  cleanup();
  removeTestShell();
  localStorage.clear();
});

const recording = (changes: Partial<RecPanelState> = {}): RecPanelState => ({
  ...HIDDEN_REC_PANEL,
  visible: true,
  kind: 'recording',
  source: 'CALL',
  asanaEligible: true,
  ...changes,
});

function publish(state: unknown) {
  act(() => shell.emit('meeting:rec', state));
}

function renderPanel() {
  const { container } = render(<RecPanel />);
  const q = (selector: string) => container.querySelector<HTMLElement>(selector);
  const buttons = () => [...container.querySelectorAll<HTMLButtonElement>('.rec-actions button')];
  return {
    container,
    q,
    buttons,
    head: () => q('.rec-head')?.textContent,
    labels: () => buttons().map((button) => button.textContent),
    /** Presses every button in order and returns what each one sent. */
    pressAll: () => {
      controls = [];
      buttons().forEach((button) => fireEvent.click(button));
      return controls;
    },
  };
}

describe('what the panel shows', () => {
  it.each([
    [
      'a running call',
      recording({ elapsedMs: 65_400 }),
      { head: 'Запись · Созвон1:05', mark: 'rec-dot rec-dot--live', labels: ['Пауза', 'Стоп'] },
      [{ action: 'pause' }, { action: 'stop' }],
    ],
    [
      'a paused meeting with a chosen profile',
      recording({ source: 'IN_PERSON', paused: true, elapsedMs: 59_999, profileName: 'Продажи' }),
      {
        head: 'Пауза · Встреча · «Продажи»0:59',
        mark: 'rec-dot rec-dot--held',
        labels: ['Продолжить', 'Стоп'],
      },
      [{ action: 'resume' }, { action: 'stop' }],
    ],
    [
      'a note past an hour',
      recording({ source: 'VOICE_NOTE', asanaEligible: false, elapsedMs: 3_725_000 }),
      { head: 'Запись · Заметка1:02:05', mark: 'rec-dot rec-dot--live', labels: ['Пауза', 'Стоп'] },
      [{ action: 'pause' }, { action: 'stop' }],
    ],
    [
      'a recording of a source it does not know',
      recording({ source: null, elapsedMs: 3_600_000 }),
      { head: 'Запись · Запись1:00:00', mark: 'rec-dot rec-dot--live', labels: ['Пауза', 'Стоп'] },
      [{ action: 'pause' }, { action: 'stop' }],
    ],
    [
      'the send countdown',
      { ...recording(), kind: 'countdown', secondsLeft: 3, elapsedMs: 0 },
      // A hair space and a Latin "c".
      { head: 'Отправка через 3\u200Ac…', mark: 'rec-dot rec-dot--held', labels: ['Отправить', 'Отмена'] },
      [{ action: 'send' }, { action: 'cancel' }],
    ],
    [
      'the upload',
      { ...recording(), kind: 'uploading', source: null, progress: 42 },
      { head: 'Загрузка… 42%', mark: 'spinner rec-spinner', labels: ['Отмена'] },
      [{ action: 'cancel' }],
    ],
    [
      'the processing',
      { ...recording(), kind: 'processing', source: null, progress: 15 },
      { head: 'Обработка…', mark: 'spinner rec-spinner', labels: [] },
      [],
    ],
  ] as const)('%s', (_name, state, shown, sent) => {
    const { q, head, labels, pressAll } = renderPanel();
    publish(state);
    expect(head()).toBe(shown.head);
    expect(q('.rec-head > :first-child')!.className).toBe(shown.mark);
    expect(labels()).toStrictEqual(shown.labels);
    expect(pressAll()).toStrictEqual(sent);
  });

  it('marks the stop of a recording and the cancel of a countdown as dangerous, not the cancel of an upload', () => {
    const { buttons } = renderPanel();
    const danger = () => buttons().map((button) => button.classList.contains('rec-button--danger'));
    publish(recording());
    expect(danger()).toStrictEqual([false, true]);
    publish({ ...recording(), kind: 'countdown', secondsLeft: 5 });
    expect(danger()).toStrictEqual([false, true]);
    publish({ ...recording(), kind: 'uploading' });
    expect(danger()).toStrictEqual([false]);
  });

  it('says the processing is under way instead of offering buttons', () => {
    const { q } = renderPanel();
    publish({ ...recording(), kind: 'processing', progress: 15 });
    expect(q('.rec-actions')!.textContent).toBe('Идёт обработка записи…');
  });

  it.each([
    ['running', recording({ elapsedMs: 4_000_000, checkInSecondsLeft: 180 }), '3:00'],
    ['paused', recording({ paused: true, checkInSecondsLeft: 125 }), '2:05'],
    ['with the Asana switch due', recording({ asanaConnected: true, checkInSecondsLeft: 9 }), '0:09'],
  ] as const)('asks only whether the call goes on while a check-in is pending (%s)', (_n, state, left) => {
    const { q, head, labels, pressAll } = renderPanel();
    publish(state);
    expect(head()).toBe(`Созвон ещё идёт?${left}`);
    expect(q('.rec-head > :first-child')!.className).toBe('rec-dot rec-dot--question');
    expect(labels()).toStrictEqual(['Да, идёт', 'Остановить']);
    expect(pressAll()).toStrictEqual([{ action: 'checkin' }, { action: 'stop' }]);
  });

  it('pulses the dot with the clock: dimmed on odd seconds while live or asking, steady otherwise', () => {
    const { q } = renderPanel();
    const dim = () => q('.rec-head > :first-child')!.hasAttribute('data-dim');
    const beats: [RecPanelState, boolean][] = [
      [recording({ elapsedMs: 64_000 }), false],
      [recording({ elapsedMs: 65_000 }), true],
      [recording({ elapsedMs: 65_000, paused: true }), false],
      [recording({ elapsedMs: 65_000, checkInSecondsLeft: 180 }), false],
      [recording({ elapsedMs: 65_000, checkInSecondsLeft: 179 }), true],
    ];
    for (const [state, dimmed] of beats) {
      publish(state);
      expect([state.elapsedMs, state.paused, state.checkInSecondsLeft, dim()]).toStrictEqual([
        state.elapsedMs,
        state.paused,
        state.checkInSecondsLeft,
        dimmed,
      ]);
    }
  });

  it('shows nothing until told, nothing while hidden and nothing for an event without a state', () => {
    const { container } = renderPanel();
    expect(container.innerHTML).toBe('');
    publish(recording());
    expect(container.innerHTML).not.toBe('');
    publish({ ...recording(), visible: false });
    expect(container.innerHTML).toBe('');
    for (const payload of [recording(), null, 'recording', [1]]) publish(payload);
    expect(container.innerHTML).toBe('');
  });

  it('takes each state whole, keeping nothing of the one before', () => {
    const { head, labels } = renderPanel();
    publish(recording({ profileName: 'Продажи', paused: true, asanaConnected: true, elapsedMs: 7_000 }));
    expect(head()).toBe('Пауза · Созвон · «Продажи»0:07');
    // The controller leaves out what does not apply; left-out members read as their defaults.
    publish({ visible: true, kind: 'recording', source: 'CALL', elapsedMs: 8_000 });
    expect(head()).toBe('Запись · Созвон0:08');
    expect(labels()).toStrictEqual(['Пауза', 'Стоп']);
  });
});

describe('the Asana switch', () => {
  it.each([
    ['connected, during a call', recording({ asanaConnected: true }), true],
    ['connected, during a meeting', recording({ source: 'IN_PERSON', asanaConnected: true }), true],
    ['not connected', recording({ asanaConnected: false }), false],
    ['during a note', recording({ source: 'VOICE_NOTE', asanaConnected: true, asanaEligible: false }), false],
    [
      'during the countdown',
      { ...recording({ asanaConnected: true }), kind: 'countdown', secondsLeft: 4 },
      false,
    ],
    ['during the upload', { ...recording({ asanaConnected: true }), kind: 'uploading' }, false],
  ] as const)('%s: shown %s', (_name, state, shown) => {
    const { labels } = renderPanel();
    publish(state);
    expect(labels().some((label) => label?.startsWith('Asana'))).toBe(shown);
  });

  it.each([
    [false, 'Asana', ASANA_OFF_TOOLTIP, { action: 'autopush', value: true }],
    [true, 'Asana ✓', ASANA_ON_TOOLTIP, { action: 'autopush', value: false }],
  ] as const)('when auto-send is %s reads "%s" and asks for the opposite', (on, label, tooltip, sent) => {
    const { buttons } = renderPanel();
    publish(recording({ asanaConnected: true, asanaAutoPush: on }));
    const asana = () => buttons().at(-1)!;
    expect([asana().textContent, asana().title, asana().getAttribute('aria-pressed')]).toStrictEqual([
      label,
      tooltip,
      String(on),
    ]);
    controls = [];
    fireEvent.click(asana());
    expect(controls).toStrictEqual([sent]);
    // Only the controller's next state may change the switch.
    expect(asana().textContent).toBe(label);
  });
});

describe('moving the window', () => {
  it('drags with the primary button from the background, the card and the first row, not from the buttons', () => {
    const { q, buttons } = renderPanel();
    publish(recording({ asanaConnected: true }));
    const drags = () => shell.argsOf('shell:window.start_dragging').length;
    const presses: [string, Element, number, number][] = [
      ['background', q('.rec-stage')!, 0, 1],
      ['card', q('.rec-card')!, 0, 1],
      ['first row', q('.rec-head')!, 0, 1],
      ['status text', q('.rec-status')!, 0, 1],
      ['timer', q('.rec-time')!, 0, 1],
      ['secondary button on the card', q('.rec-card')!, 2, 0],
      ['buttons row', q('.rec-actions')!, 0, 0],
      ['pause button', buttons()[0]!, 0, 0],
      ['Asana switch', buttons().at(-1)!, 0, 0],
    ];
    const seen = presses.map(([name, target, button]) => {
      const before = drags();
      fireEvent.mouseDown(target, { button });
      return [name, drags() - before];
    });
    expect(seen).toStrictEqual(presses.map(([name, , , count]) => [name, count]));
    expect(shell.argsOf('shell:window.start_dragging')[0]).toStrictEqual({ label: 'rec' });
  });

  it('survives a desktop that refuses to drag', async () => {
    shell.handle('shell:window.start_dragging', () => {
      throw 'window: the desktop does not let this window be dragged';
    });
    const { q } = renderPanel();
    publish(recording());
    fireEvent.mouseDown(q('.rec-card')!, { button: 0 });
    await act(async () => {});
    expect(q('.rec-card')).not.toBeNull();
  });

  it('stores each position the shell reports, whether shown or not, and shrugs off a full storage', () => {
    renderPanel();
    act(() => shell.emit('window:moved', { x: 1500, y: -40 }));
    expect(localStorage.getItem('vocadra-rec-pos')).toBe('{"x":1500,"y":-40}');
    publish(recording());
    act(() => shell.emit('window:moved', { x: 12, y: 34 }));
    expect(JSON.parse(localStorage.getItem('vocadra-rec-pos')!)).toStrictEqual({ x: 12, y: 34 });

    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(() => act(() => shell.emit('window:moved', { x: 99, y: 99 }))).not.toThrow();
    expect(JSON.parse(localStorage.getItem('vocadra-rec-pos')!)).toStrictEqual({ x: 12, y: 34 });
  });
});

describe('a window that only listens', () => {
  it('sends no command of its own and stops listening when it goes away', () => {
    const { unmount } = render(<RecPanel />);
    publish(recording());
    publish({ ...recording(), kind: 'processing' });
    expect(shell.sent).toStrictEqual([]);
    expect([shell.listenerCount('meeting:rec'), shell.listenerCount('window:moved')]).toStrictEqual([1, 1]);
    unmount();
    expect([shell.listenerCount('meeting:rec'), shell.listenerCount('window:moved')]).toStrictEqual([0, 0]);
  });
});
