import { afterEach, describe, expect, it, vi } from 'vitest';
import { NOT_IN_SHELL } from './bridge';
import { installTestShell, removeTestShell } from './testShell';
import { availableMonitors, currentWindow, type Monitor, primaryMonitor, windowByLabel } from './window';

afterEach(removeTestShell);

// A laptop panel at 150 % and an external screen to its left, so positions go negative.
const laptop: Monitor = {
  name: 'eDP-1',
  position: { x: 0, y: 0 },
  size: { width: 2880, height: 1800 },
  scaleFactor: 1.5,
};
const external: Monitor = {
  name: 'HDMI-1',
  position: { x: -1920, y: 0 },
  size: { width: 1920, height: 1080 },
  scaleFactor: 1,
};

// Stored layout that carries more than a position; only x, y and the unit are the shell's business.
const savedPlacement = { unit: 'physical', x: -1800, y: 40, monitor: 'HDMI-1' } as const;

// A card's box as measured, with more than the shell needs.
const measuredCard = { x: 6, y: 6, width: 300, height: 92, right: 306, bottom: 98, radius: 14 };

// The page runs in "main" and acts on "rec", so a wrapper that sent its own page's label instead of
// the handle's would show up in every row.
const rec = () => windowByLabel('rec');

describe('each call', () => {
  it.each<[string, () => Promise<unknown>, string, Record<string, unknown>, unknown]>([
    ['show', () => rec().show(), 'show', { label: 'rec' }, null],
    ['hide', () => rec().hide(), 'hide', { label: 'rec' }, null],
    ['isVisible', () => rec().isVisible(), 'is_visible', { label: 'rec' }, false],
    ['setFocus', () => rec().setFocus(), 'set_focus', { label: 'rec' }, null],
    [
      'setSize in logical pixels',
      () => rec().setSize({ unit: 'logical', width: 360, height: 64 }),
      'set_size',
      { label: 'rec', width: 360, height: 64, unit: 'logical' },
      null,
    ],
    [
      'setSize in physical pixels',
      () => rec().setSize({ unit: 'physical', width: 540, height: 96 }),
      'set_size',
      { label: 'rec', width: 540, height: 96, unit: 'physical' },
      null,
    ],
    [
      'setPosition in logical pixels',
      () => rec().setPosition({ unit: 'logical', x: 0, y: 12 }),
      'set_position',
      { label: 'rec', x: 0, y: 12, unit: 'logical' },
      null,
    ],
    [
      'setPosition from an object with more fields',
      () => rec().setPosition(savedPlacement),
      'set_position',
      { label: 'rec', x: -1800, y: 40, unit: 'physical' },
      null,
    ],
    ['outerPosition', () => rec().outerPosition(), 'outer_position', { label: 'rec' }, { x: -1920, y: 0 }],
    ['innerSize', () => rec().innerSize(), 'inner_size', { label: 'rec' }, { width: 540, height: 96 }],
    ['scaleFactor', () => rec().scaleFactor(), 'scale_factor', { label: 'rec' }, 1.25],
    [
      'setAlwaysOnTop(true)',
      () => rec().setAlwaysOnTop(true),
      'set_always_on_top',
      { label: 'rec', value: true },
      null,
    ],
    [
      'setIgnoreCursorEvents(false)',
      () => rec().setIgnoreCursorEvents(false),
      'set_ignore_cursor_events',
      { label: 'rec', value: false },
      null,
    ],
    [
      'setDrawnParts from objects with more fields',
      () => rec().setDrawnParts([measuredCard]),
      'set_drawn_parts',
      { label: 'rec', parts: [{ x: 6, y: 6, width: 300, height: 92, radius: 14 }] },
      null,
    ],
    ['startDragging', () => rec().startDragging(), 'start_dragging', { label: 'rec' }, null],
    ['currentMonitor', () => rec().currentMonitor(), 'current_monitor', { label: 'rec' }, laptop],
    [
      'currentMonitor when off every screen',
      () => rec().currentMonitor(),
      'current_monitor',
      { label: 'rec' },
      null,
    ],
    ['primaryMonitor', primaryMonitor, 'primary_monitor', {}, laptop],
    ['primaryMonitor when there is none', primaryMonitor, 'primary_monitor', {}, null],
    ['availableMonitors', availableMonitors, 'available_monitors', {}, [laptop, external]],
  ])('%s sends its arguments and returns the answer', async (_name, call, op, args, reply) => {
    const shell = installTestShell({ [`shell:window.${op}`]: () => reply }, 'main');
    await expect(call()).resolves.toStrictEqual(reply);
    expect(shell.sent).toStrictEqual([[`shell:window.${op}`, args]]);
  });
});

describe('errors', () => {
  it('a refused command rejects with the shell’s text', async () => {
    installTestShell({
      'shell:window.set_position': () => Promise.reject("window: no window labelled 'suggest'"),
    });
    await expect(windowByLabel('suggest').setPosition({ unit: 'logical', x: 1, y: 2 })).rejects.toBe(
      "window: no window labelled 'suggest'",
    );
  });

  it.each<[string, () => Promise<unknown>]>([
    ['a handle', () => windowByLabel('hud').show()],
    ['a free function', availableMonitors],
  ])('%s rejects with not_in_shell outside the shell', async (_name, call) => {
    await expect(call()).rejects.toBe(NOT_IN_SHELL);
  });
});

describe('currentWindow', () => {
  it('is the window the page runs in', async () => {
    const shell = installTestShell({ 'shell:window.hide': () => null }, 'hud');
    const own = currentWindow();
    expect(own?.label).toBe('hud');
    await own?.hide();
    expect(shell.sent).toStrictEqual([['shell:window.hide', { label: 'hud' }]]);
  });

  it('is null outside the shell', () => {
    expect(currentWindow()).toBeNull();
  });
});

describe('onMoved', () => {
  it('hears only its own window’s moves, until unsubscribed', () => {
    const shell = installTestShell({}, 'hud');
    const handler = vi.fn();
    const off = windowByLabel('hud').onMoved(handler);
    shell.emit('window:moved', { x: 100, y: 40 });
    shell.emit('window:resized', { width: 300, height: 80 });
    shell.emit('window:moved', { x: -1800, y: 40 });
    expect(handler.mock.calls).toStrictEqual([[{ x: 100, y: 40 }], [{ x: -1800, y: 40 }]]);

    off();
    expect(shell.listenerCount('window:moved')).toBe(0);
    shell.emit('window:moved', { x: 0, y: 0 });
    expect(handler).toHaveBeenCalledTimes(2);
  });

  it('on a handle for another window never reports this page’s window', () => {
    const shell = installTestShell({}, 'main');
    const handler = vi.fn();
    const off = windowByLabel('hud').onMoved(handler);
    shell.emit('window:moved', { x: 10, y: 10 });
    expect(handler).not.toHaveBeenCalled();
    expect(() => off()).not.toThrow();
  });
});
