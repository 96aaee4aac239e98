// Turning the keys the user presses in the settings into a hotkey binding. Kept apart from the
// component so the rules (which keys may stand alone, what a binding is called) read as a table.
import type { ChordModifiers, HotkeyBinding, ModifierKey } from '../../settings';

export const CAPTURE_MESSAGES = {
  modifierHeld: 'Зажмите и добавьте клавишу — или отпустите, чтобы выбрать сам модификатор',
  noKeyCode:
    'Клавиша не распознана — она не шлёт код (Fn обычно аппаратная). Попробуйте сочетание, например Ctrl+Пробел',
  needsModifier: 'Добавьте Ctrl/Alt/Shift/Win или используйте F-клавишу',
  modifierRefused: 'Этот модификатор нельзя назначить (попробуйте правый Alt/Ctrl или сочетание)',
  conflict: 'Эта клавиша уже занята другим сочетанием — выберите другую',
} as const;

export type CaptureMessage = (typeof CAPTURE_MESSAGES)[keyof typeof CAPTURE_MESSAGES];

/** The lone modifiers the settings offer as ready choices. */
export const PRESETS: readonly { key: ModifierKey; label: string }[] = [
  { key: 'ralt', label: 'Правый Alt' },
  { key: 'rctrl', label: 'Правый Ctrl' },
  { key: 'capslock', label: 'Caps Lock' },
];

// The physical keys (KeyboardEvent.code) that may be bound alone, by the name the backend knows.
// There is deliberately no left Shift and no Windows key: both are needed unbound far too often.
const LONE_MODIFIERS: Readonly<Record<string, { key: ModifierKey; label: string }>> = {
  AltRight: { key: 'ralt', label: 'Правый Alt' },
  AltLeft: { key: 'lalt', label: 'Левый Alt' },
  ControlRight: { key: 'rctrl', label: 'Правый Ctrl' },
  ControlLeft: { key: 'lctrl', label: 'Левый Ctrl' },
  ShiftRight: { key: 'rshift', label: 'Правый Shift' },
  CapsLock: { key: 'capslock', label: 'Caps Lock' },
};

const MODIFIER_KEY_VALUES = new Set(['Control', 'Shift', 'Alt', 'AltGraph', 'Meta', 'OS', 'CapsLock']);
const MODIFIER_CODE = /^(Control|Shift|Alt|Meta|OS)(Left|Right)$|^CapsLock$/;

/** The parts of a key event capture reads. */
export interface CaptureKey {
  /** KeyboardEvent.key: what the key means ("k", "F9", "Control", "Escape"). */
  key: string;
  /** KeyboardEvent.code: which physical key it is ("KeyK", "AltRight"). */
  code: string;
  /** KeyboardEvent.keyCode: the Windows virtual-key code (the engine reports these on every system). */
  keyCode: number;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

export interface CaptureState {
  /** The physical modifier key pressed last and not yet released or combined, if any. */
  pendingModifier: string | null;
}

export const CAPTURE_START: CaptureState = { pendingModifier: null };

export type CaptureOutcome =
  | { kind: 'continue'; message: CaptureMessage | null }
  | { kind: 'cancel' }
  | { kind: 'binding'; binding: HotkeyBinding };

export interface CaptureStep {
  state: CaptureState;
  outcome: CaptureOutcome;
}

const isModifierPress = (event: CaptureKey) =>
  MODIFIER_CODE.test(event.code) || MODIFIER_KEY_VALUES.has(event.key);

// Without a modifier only keys that type nothing are accepted: F1–F24, and the browser, volume,
// media and launch keys.
const standsAlone = (vk: number) => (vk >= 112 && vk <= 135) || (vk >= 166 && vk <= 183);

const KEY_NAMES_BY_VK: Readonly<Record<number, string>> = {
  32: 'Space',
  173: 'Mute',
  174: 'Vol−',
  175: 'Vol+',
  176: 'Next',
  177: 'Prev',
  178: 'MediaStop',
  179: 'Play/Pause',
  182: 'App1',
  183: 'App2',
};

/** The name of a chord's main key: a character upper-cased, a few keys by their own short name. */
export function keyName(event: Pick<CaptureKey, 'key' | 'code' | 'keyCode'>): string {
  const named = KEY_NAMES_BY_VK[event.keyCode] ?? (event.code === 'Space' ? 'Space' : undefined);
  if (named) return named;
  if ([...event.key].length === 1) return event.key.toUpperCase();
  if (event.key && event.key !== 'Unidentified') return event.key;
  return event.code || `VK ${event.keyCode}`;
}

/** "Ctrl + Alt + Shift + Win + K", with only the modifiers held. */
export function chordLabel(mods: ChordModifiers, name: string): string {
  const parts: string[] = [];
  if (mods.ctrl) parts.push('Ctrl');
  if (mods.alt) parts.push('Alt');
  if (mods.shift) parts.push('Shift');
  if (mods.win) parts.push('Win');
  parts.push(name);
  return parts.join(' + ');
}

/** A key press during capture. */
export function captureKeyDown(state: CaptureState, event: CaptureKey): CaptureStep {
  if (event.key === 'Escape' || event.code === 'Escape') return { state, outcome: { kind: 'cancel' } };
  if (isModifierPress(event)) {
    return {
      state: { pendingModifier: event.code || event.key },
      outcome: { kind: 'continue', message: CAPTURE_MESSAGES.modifierHeld },
    };
  }
  const cleared: CaptureState = { pendingModifier: null };
  const vk = event.keyCode & 0xffff;
  if (vk === 0) return { state: cleared, outcome: { kind: 'continue', message: CAPTURE_MESSAGES.noKeyCode } };
  const mods: ChordModifiers = {
    ctrl: event.ctrlKey,
    shift: event.shiftKey,
    alt: event.altKey,
    win: event.metaKey,
  };
  if (!mods.ctrl && !mods.shift && !mods.alt && !mods.win && !standsAlone(vk)) {
    return { state: cleared, outcome: { kind: 'continue', message: CAPTURE_MESSAGES.needsModifier } };
  }
  return {
    state: cleared,
    outcome: {
      kind: 'binding',
      binding: { kind: 'chord', vk, mods, label: chordLabel(mods, keyName(event)) },
    },
  };
}

/** A key release during capture: letting go of a lone modifier chooses it. */
export function captureKeyUp(state: CaptureState, event: Pick<CaptureKey, 'key' | 'code'>): CaptureStep {
  const released = event.code || event.key;
  if (state.pendingModifier === null || released !== state.pendingModifier) {
    return { state, outcome: { kind: 'continue', message: null } };
  }
  const cleared: CaptureState = { pendingModifier: null };
  const lone = LONE_MODIFIERS[event.code];
  if (!lone)
    return { state: cleared, outcome: { kind: 'continue', message: CAPTURE_MESSAGES.modifierRefused } };
  return { state: cleared, outcome: { kind: 'binding', binding: { kind: 'modifier', ...lone } } };
}

const NO_MODS: ChordModifiers = { ctrl: false, shift: false, alt: false, win: false };

/**
 * Whether two bindings would fire on the same keys: the same lone modifier, or the same main key
 * with exactly the same modifiers. Nothing equals a switched-off binding.
 */
export function sameBinding(a: HotkeyBinding | null, b: HotkeyBinding | null): boolean {
  if (!a || !b) return false;
  if (a.kind === 'modifier' || b.kind === 'modifier') {
    return a.kind === 'modifier' && b.kind === 'modifier' && a.key === b.key;
  }
  const am = a.mods ?? NO_MODS;
  const bm = b.mods ?? NO_MODS;
  return (
    a.vk === b.vk && am.ctrl === bm.ctrl && am.shift === bm.shift && am.alt === bm.alt && am.win === bm.win
  );
}

/** The preset a binding is, if it is one. */
export function presetOf(binding: HotkeyBinding | null): ModifierKey | null {
  if (binding?.kind !== 'modifier') return null;
  return PRESETS.some((preset) => preset.key === binding.key) ? binding.key : null;
}
