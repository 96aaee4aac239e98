// The popup window's steps: where in the corner it goes on each kind of monitor, which monitor is
// measured, when the steps are left out, and what a refused step does.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installTestShell, removeTestShell, type TestShell } from '../../shared/testShell';
import type { Monitor } from '../../shared/window';
import { hidePopupWindow, popupPosition, resetPopupWindowForTest, showPopupWindow } from './popupWindow';

const monitor = (x: number, y: number, width: number, height: number, scaleFactor?: number): Monitor =>
  ({ name: 'M', position: { x, y }, size: { width, height }, scaleFactor }) as Monitor;

let shell: TestShell;

beforeEach(() => {
  resetPopupWindowForTest();
  shell = installTestShell({
    'shell:window.set_size': () => null,
    'shell:window.show': () => null,
    'shell:window.hide': () => null,
    'shell:window.set_position': () => null,
    'shell:window.set_always_on_top': () => null,
  });
});

afterEach(removeTestShell);

const commands = () => shell.sent.map(([command]) => command.replace('shell:window.', ''));

describe('the popup window', () => {
  it.each<[string, Monitor, number, number]>([
    ['a plain full-HD monitor', monitor(0, 0, 1920, 1080, 1), 1542, 18],
    ['a monitor scaled by 1.25, right of the first', monitor(1921, 10, 2560, 1440, 1.25), 3207, 26],
    ['a monitor scaled by 2, left of the first', monitor(-2560, -200, 2560, 1440, 2), -378, -82],
    ['a monitor with scale 0, taken as 1', monitor(0, 0, 1366, 768, 0), 988, 18],
    ['a monitor without a scale, taken as 1', monitor(100, 0, 1280, 1024), 1002, 18],
  ])('goes 18 px from the top right corner of %s', (_, screen, x, y) => {
    expect(popupPosition(screen)).toStrictEqual({ unit: 'logical', x, y });
  });

  const primary = monitor(0, 0, 800, 600, 1);
  it.each<[string, () => unknown, Monitor | null, { x: number; y: number } | null]>([
    ['the monitor it is on', () => monitor(0, 0, 1920, 1080, 1), primary, { x: 1542, y: 18 }],
    ['the primary one when its own is unknown', () => null, primary, { x: 422, y: 18 }],
    ['the primary one when asking fails', () => Promise.reject('gone'), primary, { x: 422, y: 18 }],
    ['no monitor at all: not moved', () => null, null, null],
  ])('measures %s', async (_, current, primaryMonitor, placed) => {
    shell.handle('shell:window.current_monitor', current);
    shell.handle('shell:window.primary_monitor', () => primaryMonitor);
    await showPopupWindow(116);
    expect(shell.argsOf('shell:window.set_position')).toStrictEqual(
      placed ? [{ label: 'suggest', unit: 'logical', ...placed }] : [],
    );
    // Placing or not, the window is shown and raised.
    expect(commands()).toContain('set_always_on_top');
  });

  it('repeats no step for the same visibility and height', async () => {
    shell.handle('shell:window.current_monitor', () => null);
    shell.handle('shell:window.primary_monitor', () => null);
    await showPopupWindow(116);
    await showPopupWindow(116);
    expect(commands()).toStrictEqual([
      'set_size',
      'show',
      'current_monitor',
      'primary_monitor',
      'set_always_on_top',
    ]);
    shell.sent.length = 0;
    await showPopupWindow(168);
    expect(shell.argsOf('shell:window.set_size')).toStrictEqual([
      { label: 'suggest', unit: 'logical', width: 360, height: 168 },
    ]);
    shell.sent.length = 0;
    await hidePopupWindow();
    await hidePopupWindow();
    expect(commands()).toStrictEqual(['hide']);
  });

  it('tells only the console about a refused step, and takes the next ones all the same', async () => {
    const console = vi.spyOn(globalThis.console, 'error').mockImplementation(() => undefined);
    shell.handle('shell:window.set_size', () => Promise.reject('no such window'));
    shell.handle('shell:window.current_monitor', () => monitor(0, 0, 1920, 1080, 1));
    await expect(showPopupWindow(116)).resolves.toBeUndefined();
    expect(commands()).toStrictEqual([
      'set_size',
      'show',
      'current_monitor',
      'set_position',
      'set_always_on_top',
    ]);
    expect(console).toHaveBeenCalledExactlyOnceWith('call suggestion window: size failed', 'no such window');
  });
});
