import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, installTestShell, removeTestShell, type TestShell } from '../../../shared/testShell';
import type { Monitor } from '../../../shared/window';
import { syncRecPanel } from './placement';

const monitor = (x: number, y: number, width: number, height: number, scaleFactor = 1): Monitor => ({
  name: 'm',
  position: { x, y },
  size: { width, height },
  scaleFactor,
});

const FULL_HD = monitor(0, 0, 1920, 1080);
// 1920×1080 at 1 puts the panel's corner at (1920 − 312 − 20, 1080 − 104 − 20).
const FULL_HD_CORNER = { x: 1588, y: 956, unit: 'logical' };

let shell: TestShell;

function desktop({
  monitors = [FULL_HD] as readonly Monitor[] | (() => never),
  current = FULL_HD as Monitor | null,
  primary = FULL_HD as Monitor | null,
} = {}) {
  shell = installTestShell(
    {
      'shell:window.is_visible': () => false,
      'shell:window.show': () => null,
      'shell:window.hide': () => null,
      'shell:window.set_position': () => null,
      'shell:window.set_always_on_top': () => null,
      'shell:window.outer_position': () => ({ x: 3176, y: 1912 }),
      'shell:window.available_monitors': typeof monitors === 'function' ? monitors : () => monitors,
      'shell:window.current_monitor': () => current,
      'shell:window.primary_monitor': () => primary,
      frontend_log: () => null,
    },
    'main',
  );
}

const logs = () => shell.argsOf('frontend_log').map(({ message }) => message);
const placedAt = () => shell.argsOf('shell:window.set_position');

beforeEach(() => localStorage.clear());

afterEach(() => {
  removeTestShell();
  localStorage.clear();
});

describe('placing the panel when it is shown', () => {
  it.each([
    ['the stored spot on the only monitor', '{"x":300,"y":200}', {}, { x: 300, y: 200, unit: 'physical' }],
    ['no stored spot', null, {}, FULL_HD_CORNER],
    ['a stored spot on a monitor since unplugged', '{"x":2500,"y":500}', {}, FULL_HD_CORNER],
    ['a stored spot 30 px from the right edge', '{"x":1890,"y":500}', {}, FULL_HD_CORNER],
    [
      'a stored spot 50 px from the right edge',
      '{"x":1870,"y":500}',
      {},
      { x: 1870, y: 500, unit: 'physical' },
    ],
    ['a stored spot exactly 40 px from the right edge', '{"x":1880,"y":500}', {}, FULL_HD_CORNER],
    [
      'a stored spot 41 px from the right edge',
      '{"x":1879,"y":500}',
      {},
      { x: 1879, y: 500, unit: 'physical' },
    ],
    ['a stored spot exactly 40 px from the bottom edge', '{"x":100,"y":1040}', {}, FULL_HD_CORNER],
    [
      'a stored spot 41 px from the bottom edge',
      '{"x":100,"y":1039}',
      {},
      { x: 100, y: 1039, unit: 'physical' },
    ],
    ['a stored spot left of the screen', '{"x":-1,"y":500}', {}, FULL_HD_CORNER],
    [
      'a stored spot on a second monitor to the left',
      '{"x":-1000,"y":300}',
      { monitors: [FULL_HD, monitor(-1920, 0, 1920, 1080)] },
      { x: -1000, y: 300, unit: 'physical' },
    ],
    [
      'a stored spot with no monitor listed',
      '{"x":9000,"y":9000}',
      { monitors: [] },
      { x: 9000, y: 9000, unit: 'physical' },
    ],
    [
      'a stored spot when the monitors cannot be read',
      '{"x":9000,"y":9000}',
      {
        monitors: () => {
          throw 'no screens';
        },
      },
      { x: 9000, y: 9000, unit: 'physical' },
    ],
    ['unreadable storage', 'not json', {}, FULL_HD_CORNER],
    ['a stored spot with text for a number', '{"x":"300","y":200}', {}, FULL_HD_CORNER],
    ['a stored spot without y', '{"x":300}', {}, FULL_HD_CORNER],
    ['a stored null', 'null', {}, FULL_HD_CORNER],
    // 3840×2160 physical at 2 is 1920×1080 logical.
    ['a monitor scaled by 2', null, { current: monitor(0, 0, 3840, 2160, 2) }, FULL_HD_CORNER],
    [
      'a scaled monitor right of the primary one',
      null,
      { current: monitor(3840, 0, 2880, 1620, 1.5) },
      { x: 4148, y: 956, unit: 'logical' },
    ],
    [
      'a scale of 0 counting as 1',
      null,
      { current: monitor(0, 0, 1366, 768, 0) },
      { x: 1034, y: 644, unit: 'logical' },
    ],
    [
      'no current monitor',
      null,
      { current: null, primary: monitor(0, 0, 1280, 1024) },
      { x: 948, y: 900, unit: 'logical' },
    ],
  ] as const)('%s', async (_name, stored, screens, position) => {
    desktop(screens);
    if (stored !== null) localStorage.setItem('vocadra-rec-pos', stored);
    await syncRecPanel(true);
    expect(placedAt()).toStrictEqual([{ label: 'rec', ...position }]);
    expect(logs()).toStrictEqual(['[rec] panel shown at (3176, 1912)']);
  });

  it('without any monitor puts the panel at (40, 40) and says so', async () => {
    desktop({ current: null, primary: null });
    await syncRecPanel(true);
    expect(placedAt()).toStrictEqual([{ label: 'rec', x: 40, y: 40, unit: 'logical' }]);
    expect(logs()).toStrictEqual([
      '[rec] no monitor info — placed panel at (40,40)',
      '[rec] panel shown at (3176, 1912)',
    ]);
  });

  it('shows, then places, then keeps the panel on top', async () => {
    desktop();
    await syncRecPanel(true);
    expect(shell.sent.map(([command]) => command)).toStrictEqual([
      'shell:window.is_visible',
      'shell:window.show',
      'shell:window.current_monitor',
      'shell:window.set_position',
      'shell:window.set_always_on_top',
      'shell:window.outer_position',
      'frontend_log',
    ]);
    expect(shell.argsOf('shell:window.set_always_on_top')).toStrictEqual([{ label: 'rec', value: true }]);
  });
});

describe('showing and hiding', () => {
  it('hides without placing', async () => {
    desktop();
    await syncRecPanel(false);
    expect(shell.sent.map(([command]) => command)).toStrictEqual([
      'shell:window.is_visible',
      'shell:window.hide',
    ]);
    expect(logs()).toStrictEqual([]);
  });

  it.each([true, false])(
    'says the window is missing when the shell has none (visible %s)',
    async (visible) => {
      desktop();
      shell.handle('shell:window.is_visible', () => {
        throw "window: no window labelled 'rec'";
      });
      await syncRecPanel(visible);
      expect(shell.sent.map(([command]) => command)).toStrictEqual([
        'shell:window.is_visible',
        'frontend_log',
      ]);
      expect(logs()).toStrictEqual(["[rec] window 'rec' not found — panel cannot be shown"]);
    },
  );

  it.each([
    ['show', 'shell:window.show'],
    ['placement', 'shell:window.set_position'],
    ['on top', 'shell:window.set_always_on_top'],
    ['position read-back', 'shell:window.outer_position'],
  ])('logs a failed %s and resolves', async (_name, command) => {
    desktop();
    shell.handle(command, () => {
      throw 'window: gone';
    });
    await expect(syncRecPanel(true)).resolves.toBeUndefined();
    expect(logs()).toStrictEqual(['[rec] sync failed: window: gone']);
  });

  it('keeps the order asked for: a hide waits for the show before it', async () => {
    desktop();
    const shown = deferred<null>();
    shell.handle('shell:window.show', () => shown.promise);
    const showing = syncRecPanel(true);
    const hiding = syncRecPanel(false);
    await Promise.resolve();
    shown.resolve(null);
    await Promise.all([showing, hiding]);
    const order = shell.sent.map(([command]) => command);
    expect(order.indexOf('shell:window.hide')).toBeGreaterThan(
      order.indexOf('shell:window.set_always_on_top'),
    );
  });

  it('does nothing outside the desktop shell, not even a log line', async () => {
    const console = vi.spyOn(globalThis.console, 'info');
    await syncRecPanel(true);
    await syncRecPanel(false);
    expect(console).not.toHaveBeenCalled();
  });
});
