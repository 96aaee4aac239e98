import { describe, expect, it } from 'vitest';
import type { HotkeyBinding } from '../../settings';
import {
  CAPTURE_MESSAGES,
  CAPTURE_START,
  captureKeyDown,
  captureKeyUp,
  sameBinding,
  type CaptureKey,
  type CaptureMessage,
  type CaptureOutcome,
} from './hotkeyCapture';

// Key events as the engine reports them: `keyCode` is the Windows virtual-key code on every system.
type Held = Partial<Pick<CaptureKey, 'ctrlKey' | 'shiftKey' | 'altKey' | 'metaKey'>>;
const key = (k: string, code: string, keyCode: number, held: Held = {}): CaptureKey => ({
  key: k,
  code,
  keyCode,
  ctrlKey: false,
  shiftKey: false,
  altKey: false,
  metaKey: false,
  ...held,
});
type Step = ['down' | 'up', CaptureKey];
const down = (event: CaptureKey): Step => ['down', event];
const up = (event: CaptureKey): Step => ['up', event];

const CTRL_LEFT = key('Control', 'ControlLeft', 17, { ctrlKey: true });
const SHIFT_LEFT = key('Shift', 'ShiftLeft', 16, { shiftKey: true });
const ALT_RIGHT = key('Alt', 'AltRight', 18, { altKey: true });

/** Plays the events through capture and returns what the last one led to. */
function play(steps: Step[]): CaptureOutcome {
  let state = CAPTURE_START;
  let outcome: CaptureOutcome = { kind: 'continue', message: null };
  for (const [kind, event] of steps) {
    ({ state, outcome } = kind === 'down' ? captureKeyDown(state, event) : captureKeyUp(state, event));
  }
  return outcome;
}

const chord = (vk: number, label: string, held: Held = {}): CaptureOutcome => ({
  kind: 'binding',
  binding: {
    kind: 'chord',
    vk,
    mods: { ctrl: !!held.ctrlKey, shift: !!held.shiftKey, alt: !!held.altKey, win: !!held.metaKey },
    label,
  },
});
const lone = (k: string, label: string): CaptureOutcome => ({
  kind: 'binding',
  binding: { kind: 'modifier', key: k, label } as HotkeyBinding,
});
const refused = (message: CaptureMessage): CaptureOutcome => ({ kind: 'continue', message });

describe('key capture', () => {
  const ctrlShift = { ctrlKey: true, shiftKey: true };
  it.each<[string, Step[], CaptureOutcome]>([
    [
      'Ctrl+Shift+K is a chord of K with both flags',
      [down(CTRL_LEFT), down({ ...SHIFT_LEFT, ctrlKey: true }), down(key('K', 'KeyK', 75, ctrlShift))],
      chord(75, 'Ctrl + Shift + K', ctrlShift),
    ],
    ['F9 may stand alone', [down(key('F9', 'F9', 120))], chord(120, 'F9')],
    ['a media key may stand alone', [down(key('AudioVolumeUp', 'AudioVolumeUp', 175))], chord(175, 'Vol+')],
    ['K alone is refused', [down(key('k', 'KeyK', 75))], refused(CAPTURE_MESSAGES.needsModifier)],
    ['Enter alone is refused', [down(key('Enter', 'Enter', 13))], refused(CAPTURE_MESSAGES.needsModifier)],
    [
      'a key without a code is refused',
      [down(key('Unidentified', '', 0, { ctrlKey: true }))],
      refused(CAPTURE_MESSAGES.noKeyCode),
    ],
    [
      'Ctrl+Space names the space bar',
      [down(key(' ', 'Space', 32, { ctrlKey: true }))],
      chord(32, 'Ctrl + Space', { ctrlKey: true }),
    ],
    [
      'held modifiers are named Ctrl, Alt, Shift, Win in that order',
      [down(key('a', 'KeyA', 65, { ctrlKey: true, shiftKey: true, altKey: true, metaKey: true }))],
      chord(65, 'Ctrl + Alt + Shift + Win + A', {
        ctrlKey: true,
        shiftKey: true,
        altKey: true,
        metaKey: true,
      }),
    ],
    [
      'a typed character is upper-cased as typed (a Russian layout)',
      [down(key('л', 'KeyK', 75, { altKey: true }))],
      chord(75, 'Alt + Л', { altKey: true }),
    ],
    ['a modifier pressed alone asks for more', [down(ALT_RIGHT)], refused(CAPTURE_MESSAGES.modifierHeld)],
    ['right Alt pressed and released', [down(ALT_RIGHT), up(ALT_RIGHT)], lone('ralt', 'Правый Alt')],
    [
      'right Alt reported as AltGraph',
      [down(key('AltGraph', 'AltRight', 225)), up(key('AltGraph', 'AltRight', 225))],
      lone('ralt', 'Правый Alt'),
    ],
    [
      'left Alt',
      [down(key('Alt', 'AltLeft', 18, { altKey: true })), up(key('Alt', 'AltLeft', 18))],
      lone('lalt', 'Левый Alt'),
    ],
    ['left Ctrl', [down(CTRL_LEFT), up(CTRL_LEFT)], lone('lctrl', 'Левый Ctrl')],
    [
      'right Ctrl',
      [down(key('Control', 'ControlRight', 17)), up(key('Control', 'ControlRight', 17))],
      lone('rctrl', 'Правый Ctrl'),
    ],
    [
      'right Shift',
      [down(key('Shift', 'ShiftRight', 16)), up(key('Shift', 'ShiftRight', 16))],
      lone('rshift', 'Правый Shift'),
    ],
    [
      'Caps Lock',
      [down(key('CapsLock', 'CapsLock', 20)), up(key('CapsLock', 'CapsLock', 20))],
      lone('capslock', 'Caps Lock'),
    ],
    ['left Shift is refused', [down(SHIFT_LEFT), up(SHIFT_LEFT)], refused(CAPTURE_MESSAGES.modifierRefused)],
    [
      'the Windows key is refused',
      [down(key('Meta', 'MetaLeft', 91, { metaKey: true })), up(key('Meta', 'MetaLeft', 91))],
      refused(CAPTURE_MESSAGES.modifierRefused),
    ],
    [
      'releasing another key than the modifier held chooses nothing',
      [down(ALT_RIGHT), up(key('Alt', 'AltLeft', 18))],
      { kind: 'continue', message: null },
    ],
    [
      'a modifier released after it made a chord chooses nothing',
      [down(CTRL_LEFT), down(key('F2', 'F2', 113, { ctrlKey: true })), up(CTRL_LEFT)],
      { kind: 'continue', message: null },
    ],
    [
      'Escape leaves',
      [down(CTRL_LEFT), down(key('Escape', 'Escape', 27, { ctrlKey: true }))],
      { kind: 'cancel' },
    ],
  ])('%s', (_, steps, expected) => {
    expect(play(steps)).toStrictEqual(expected);
  });
});

describe('binding equality', () => {
  const mods = (ctrl: boolean, win = false) => ({ ctrl, shift: false, alt: false, win });
  const ralt: HotkeyBinding = { kind: 'modifier', key: 'ralt', label: 'Правый Alt' };
  const ctrlSpace: HotkeyBinding = { kind: 'chord', vk: 32, mods: mods(true), label: 'Ctrl + Space' };

  it.each<[string, HotkeyBinding | null, HotkeyBinding | null, boolean]>([
    ['the same lone modifier, whatever its label', ralt, { ...ralt, label: 'Right Alt' }, true],
    ['two lone modifiers', ralt, { kind: 'modifier', key: 'rctrl', label: 'Правый Ctrl' }, false],
    ['the same chord', ctrlSpace, { ...ctrlSpace, label: 'другое имя' }, true],
    ['a chord with one more flag', ctrlSpace, { ...ctrlSpace, mods: mods(true, true) }, false],
    ['a chord of another key', ctrlSpace, { ...ctrlSpace, vk: 13 }, false],
    [
      'no mods and all flags off',
      { kind: 'chord', vk: 120, label: 'F9' },
      { kind: 'chord', vk: 120, mods: mods(false), label: 'F9' },
      true,
    ],
    ['a lone modifier and a chord', ralt, { kind: 'chord', vk: 0xa5, mods: mods(false), label: 'x' }, false],
    ['a switched-off binding', null, null, false],
  ])('%s', (_, a, b, same) => {
    expect([sameBinding(a, b), sameBinding(b, a)]).toStrictEqual([same, same]);
  });
});
