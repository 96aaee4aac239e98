import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useSettingsStore, type Settings } from '../../settings';
import { installTestShell, removeTestShell, type TestShell } from '../../../shared/testShell';
import type { PipelineState } from '../pipelineState';
import { DictationHud } from './DictationHud';
import { LevelDisplay } from './LevelDisplay';

const KEY = 'vocadra-settings';
let shell: TestShell;

beforeEach(async () => {
  localStorage.clear();
  await useSettingsStore.persist.rehydrate();
  shell = installTestShell({}, 'hud');
});

afterEach(() => {
  cleanup();
  removeTestShell();
  localStorage.clear();
});

function publish(state: PipelineState) {
  act(() => shell.emit('pipeline:state', state));
}

function levels(...values: number[]) {
  act(() => values.forEach((value) => shell.emit('audio:level', value)));
}

/** What the settings dialog in the main window does: write the record, which other windows hear of. */
function changeSettingsInMainWindow(changes: Partial<Settings>) {
  localStorage.setItem(KEY, JSON.stringify({ state: changes, version: 0 }));
  act(() => {
    window.dispatchEvent(new StorageEvent('storage', { key: KEY }));
  });
}

function renderHud() {
  const { container } = render(<DictationHud />);
  const pill = () => container.querySelector<HTMLElement>('.hud-pill');
  const parts = () => [...(pill()?.children ?? [])].map((child) => child.getAttribute('class'));
  return { container, pill, parts };
}

function barHeights(root: ParentNode) {
  return [...root.querySelectorAll<HTMLElement>('.hud-bar')].map((bar) => bar.style.height);
}

const silentBars = (count: number) => new Array<string>(count).fill('10%');

describe('the pill per phase', () => {
  it('draws nothing until a dictation starts, and nothing again once it is idle', () => {
    const { container } = renderHud();
    expect(container.innerHTML).toBe('');
    publish({ phase: 'recording', elapsedMs: 0 });
    expect(container.innerHTML).not.toBe('');
    publish({ phase: 'idle' });
    expect(container.innerHTML).toBe('');
  });

  it('while recording shows the pulsing dot, the levels and the running time', () => {
    const { pill, parts } = renderHud();
    publish({ phase: 'recording', elapsedMs: 5_000 });
    expect(parts()).toStrictEqual(['hud-rec-dot', 'hud-levels hud-levels--bars', 'hud-timer']);
    expect(pill()!.textContent).toBe('0:05');
    publish({ phase: 'recording', elapsedMs: 65_400 });
    expect(pill()!.textContent).toBe('1:05');
  });

  it.each([
    ['transcribing', { phase: 'transcribing' }, 'Распознаём…'],
    ['cleaning', { phase: 'cleaning', partial: 'Привет, это первая фраза' }, 'Очищаем…'],
  ] as const)(
    'while %s shows the spinner and what the service does, not the text so far',
    (_n, state, text) => {
      const { pill, parts } = renderHud();
      publish(state);
      expect(parts()).toStrictEqual(['spinner', 'hud-text']);
      expect(pill()!.textContent).toBe(text);
    },
  );

  it('shows the error message alone', () => {
    const { pill, parts } = renderHud();
    publish({ phase: 'error', message: 'Нет доступа к микрофону' });
    expect(parts()).toStrictEqual(['hud-text hud-text--error']);
    expect(pill()!.textContent).toBe('Нет доступа к микрофону');
    publish({ phase: 'error', message: 'Текст скопирован', notice: true });
    expect(parts()).toStrictEqual(['hud-text']);
    expect(pill()!.textContent).toBe('Текст скопирован');
  });

  it('in the minimal view shows only the levels while recording', () => {
    const { pill, parts } = renderHud();
    publish({ phase: 'recording', elapsedMs: 12_000 });
    changeSettingsInMainWindow({ hudMinimal: true });
    expect(parts()).toStrictEqual(['hud-levels hud-levels--bars']);
    expect(pill()!.textContent).toBe('');
    // The other phases have nothing to leave out.
    publish({ phase: 'transcribing' });
    expect(pill()!.textContent).toBe('Распознаём…');
  });

  it.each([
    ['small', 'scale(0.85)'],
    ['medium', 'scale(1)'],
    ['large', 'scale(1.18)'],
  ] as const)('at size %s scales the pill by %s, following the main window at once', (hudSize, transform) => {
    const { pill } = renderHud();
    publish({ phase: 'transcribing' });
    // Start from another size so that every case shows a change.
    changeSettingsInMainWindow({ hudSize: hudSize === 'large' ? 'small' : 'large' });
    changeSettingsInMainWindow({ hudSize });
    expect(pill()!.style.transform).toBe(transform);
  });

  it('keeps what it draws when an event arrives malformed', () => {
    const { container, pill } = renderHud();
    publish({ phase: 'recording', elapsedMs: 3_000 });
    levels(1);
    act(() => {
      shell.emit('pipeline:state', { phase: 'paused' });
      shell.emit('pipeline:state', 'idle');
      shell.emit('audio:level', null);
      shell.emit('audio:level', 'loud');
    });
    expect(pill()!.textContent).toBe('0:03');
    expect(barHeights(container)).toStrictEqual([...silentBars(17), '100%']);
  });
});

describe('the level display', () => {
  it('fills in from the right, the missing leading places drawn as silence', () => {
    const { container } = renderHud();
    publish({ phase: 'recording', elapsedMs: 0 });
    expect(barHeights(container)).toStrictEqual(silentBars(18));
    levels(1, 0.5, 0.3);
    expect(barHeights(container)).toStrictEqual([...silentBars(15), '100%', '50%', '30%']);
  });

  it('scrolls one place per level and shows the newest 18', () => {
    const { container } = renderHud();
    publish({ phase: 'recording', elapsedMs: 0 });
    levels(...new Array(25).fill(0.2), 0.9);
    expect(barHeights(container)).toStrictEqual([...new Array(17).fill('20%'), '90%']);
    levels(0.4);
    expect(barHeights(container)).toStrictEqual([...new Array(16).fill('20%'), '90%', '40%']);
  });

  it('forgets the levels on idle, so the next recording starts empty', () => {
    const { container } = renderHud();
    publish({ phase: 'recording', elapsedMs: 0 });
    levels(...new Array(18).fill(1));
    expect(barHeights(container)).toStrictEqual(new Array(18).fill('100%'));
    publish({ phase: 'idle' });
    publish({ phase: 'recording', elapsedMs: 0 });
    expect(barHeights(container)).toStrictEqual(silentBars(18));
  });

  it('a loud level after silence: full bar, 10 px dot at full opacity, wave at 1.1 and 20.9', () => {
    const bars = render(<LevelDisplay levels={[1]} hudStyle="bars" />).container;
    expect(barHeights(bars)).toStrictEqual([...silentBars(17), '100%']);

    const dots = render(<LevelDisplay levels={[1]} hudStyle="dots" />).container;
    const look = [...dots.querySelectorAll<HTMLElement>('.hud-dot')].map(({ style }) => [
      style.width,
      style.height,
      style.opacity,
    ]);
    expect(look).toStrictEqual([...new Array(17).fill(['3px', '3px', '0.45']), ['10px', '10px', '1']]);

    const wave = render(<LevelDisplay levels={[1]} hudStyle="wave" />).container;
    const svg = wave.querySelector('svg')!;
    expect([svg.getAttribute('width'), svg.getAttribute('height')]).toStrictEqual(['96', '22']);
    const [upper, lower] = [...svg.querySelectorAll('polyline')].map((line) => line.getAttribute('points')!);
    expect(upper!.split(' ')).toHaveLength(18);
    expect([upper!.split(' ').at(-1), lower!.split(' ').at(-1)]).toStrictEqual(['96,1.1', '96,20.9']);
    expect([upper!.split(' ')[0], lower!.split(' ')[0]]).toStrictEqual(['0,11', '0,11']);
  });

  it('draws bars for a style it does not know', () => {
    const { container } = render(<LevelDisplay levels={[0.6]} hudStyle="sparkles" />);
    expect(barHeights(container)).toStrictEqual([...silentBars(17), '60%']);
    expect(container.querySelector('svg, .hud-dot')).toBeNull();
  });

  it('switches style mid-recording when the main window changes it, keeping the levels and the time', () => {
    const { container, pill } = renderHud();
    publish({ phase: 'recording', elapsedMs: 42_000 });
    levels(0.5, 1);
    expect(barHeights(container).slice(-2)).toStrictEqual(['50%', '100%']);

    changeSettingsInMainWindow({ hudStyle: 'wave' });
    expect(container.querySelector('.hud-bar')).toBeNull();
    const upper = () => container.querySelector('polyline')!.getAttribute('points')!.split(' ');
    expect(upper().slice(-2)).toStrictEqual(['90.4,6.1', '96,1.1']);
    levels(0);
    expect(upper().slice(-3)).toStrictEqual(['84.7,6.1', '90.4,1.1', '96,11']);

    changeSettingsInMainWindow({ hudStyle: 'dots' });
    const opacities = [...container.querySelectorAll<HTMLElement>('.hud-dot')].map(
      (dot) => dot.style.opacity,
    );
    expect(opacities.slice(-3)).toStrictEqual(['0.95', '1', '0.45']);
    expect(pill()!.textContent).toBe('0:42');

    // Page storage cleared from another window: back to the default look.
    localStorage.clear();
    act(() => {
      window.dispatchEvent(new StorageEvent('storage', { key: null }));
    });
    expect(barHeights(container).slice(-3)).toStrictEqual(['50%', '100%', '10%']);
  });
});

describe('a passive window', () => {
  it('never sends a command and stops listening when it goes away', () => {
    const { unmount } = render(<DictationHud />);
    publish({ phase: 'recording', elapsedMs: 1_000 });
    levels(0.4);
    publish({ phase: 'cleaning', partial: 'текст' });
    publish({ phase: 'error', message: 'Сервис недоступен' });
    publish({ phase: 'idle' });
    expect(shell.sent).toStrictEqual([]);
    expect([shell.listenerCount('pipeline:state'), shell.listenerCount('audio:level')]).toStrictEqual([1, 1]);
    unmount();
    expect([shell.listenerCount('pipeline:state'), shell.listenerCount('audio:level')]).toStrictEqual([0, 0]);
  });
});
