// Device settings of this installation, shared by every window through page storage. The HUD and
// the other small windows read the same record (their theme via shared/theme), so its stored form
// — {state, version: 0} under "vocadra-settings" — is a contract, not an implementation detail.
import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { versionedPageStorage } from '../../shared/pageStorage';
import { SETTINGS_STORAGE_KEY, type Accent, type ThemeSetting } from '../../shared/theme/theme';

export { SETTINGS_STORAGE_KEY };
export const SETTINGS_VERSION = 0;

export type ModifierKey = 'lalt' | 'ralt' | 'lctrl' | 'rctrl' | 'rshift' | 'capslock';

export interface ChordModifiers {
  ctrl: boolean;
  shift: boolean;
  alt: boolean;
  win: boolean;
}

/** The binding record the backend's `start_hotkey` takes; `label` is only for display. */
export type HotkeyBinding =
  | { kind: 'modifier'; key: ModifierKey; label: string }
  | { kind: 'chord'; vk: number; mods?: ChordModifiers | null; label: string };

export type HotkeyMode = 'push' | 'toggle';
/** How a dictation reaches the focused window; the backend's `paste` takes the same names. */
export type PasteMethod = 'auto' | 'ctrl_v' | 'ctrl_shift_v' | 'shift_insert' | 'type';
export type AudioRetention = '7d' | '30d' | 'never';

export interface Settings {
  hotkey: HotkeyBinding;
  mode: HotkeyMode;
  noteHotkey: HotkeyBinding | null;
  noteMode: HotkeyMode;
  minDurationSec: number;
  micDeviceId: string | null;
  showHud: boolean;
  hudSize: 'small' | 'medium' | 'large';
  hudStyle: 'bars' | 'wave' | 'dots';
  hudPosition: 'top' | 'bottom';
  hudMinimal: boolean;
  pasteMethod: PasteMethod;
  spaceAfterText: boolean;
  accent: Accent;
  theme: ThemeSetting;
  launchAtLogin: boolean;
  readySound: 'none' | 'soft' | 'system';
  audioRetention: AudioRetention;
  suggestCallRecording: boolean;
  suggestCallFrequency: 'periodic' | 'always';
  hasOnboarded: boolean;
  meetingConsentGiven: boolean;
}

export type SettingsField = keyof Settings;

export const DEFAULT_SETTINGS: Readonly<Settings> = Object.freeze<Settings>({
  hotkey: { kind: 'modifier', key: 'ralt', label: 'Правый Alt' },
  mode: 'push',
  noteHotkey: null,
  noteMode: 'toggle',
  minDurationSec: 0.3,
  micDeviceId: null,
  showHud: true,
  hudSize: 'medium',
  hudStyle: 'bars',
  hudPosition: 'bottom',
  hudMinimal: false,
  pasteMethod: 'auto',
  spaceAfterText: true,
  accent: 'lime',
  theme: 'auto',
  launchAtLogin: false,
  readySound: 'none',
  audioRetention: '30d',
  suggestCallRecording: true,
  suggestCallFrequency: 'periodic',
  hasOnboarded: false,
  meetingConsentGiven: false,
});

const SETTINGS_FIELDS = Object.keys(DEFAULT_SETTINGS) as SettingsField[];

const oneOf =
  (...values: unknown[]) =>
  (value: unknown) =>
    values.includes(value);
const isBoolean = (value: unknown) => typeof value === 'boolean';
const isBinding = (value: unknown): boolean => {
  if (typeof value !== 'object' || value === null) return false;
  const { kind, key, vk } = value as Record<string, unknown>;
  return (kind === 'modifier' && typeof key === 'string') || (kind === 'chord' && typeof vk === 'number');
};

// A stored value that another build wrote in a shape this one cannot use keeps the default rather
// than breaking the page (a garbled hotkey would otherwise reach the backend on every sign-in).
const VALID: Record<SettingsField, (value: unknown) => boolean> = {
  hotkey: isBinding,
  mode: oneOf('push', 'toggle'),
  noteHotkey: (value) => value === null || isBinding(value),
  noteMode: oneOf('push', 'toggle'),
  minDurationSec: (value) => typeof value === 'number' && Number.isFinite(value),
  micDeviceId: (value) => value === null || typeof value === 'string',
  showHud: isBoolean,
  hudSize: oneOf('small', 'medium', 'large'),
  hudStyle: oneOf('bars', 'wave', 'dots'),
  hudPosition: oneOf('top', 'bottom'),
  hudMinimal: isBoolean,
  pasteMethod: oneOf('auto', 'ctrl_v', 'ctrl_shift_v', 'shift_insert', 'type'),
  spaceAfterText: isBoolean,
  accent: oneOf('lime', 'teal'),
  theme: oneOf('auto', 'light', 'dark'),
  launchAtLogin: isBoolean,
  readySound: oneOf('none', 'soft', 'system'),
  audioRetention: oneOf('7d', '30d', 'never'),
  suggestCallRecording: isBoolean,
  suggestCallFrequency: oneOf('periodic', 'always'),
  hasOnboarded: isBoolean,
  meetingConsentGiven: isBoolean,
};

/**
 * Lays the stored fields over the defaults one by one, so a record from an older build simply
 * lacks the newer fields and gets their defaults without any migration step.
 */
export function mergeStoredSettings(stored: unknown, base: Settings = DEFAULT_SETTINGS): Settings {
  const merged: Settings = { ...base };
  if (typeof stored !== 'object' || stored === null) return merged;
  const record = stored as Record<string, unknown>;
  for (const field of SETTINGS_FIELDS) {
    if (field in record && VALID[field](record[field])) {
      (merged as unknown as Record<string, unknown>)[field] = record[field];
    }
  }
  return merged;
}

function pickSettings(state: Settings): Settings {
  const picked = {} as Record<string, unknown>;
  for (const field of SETTINGS_FIELDS) picked[field] = state[field];
  return picked as unknown as Settings;
}

const pageStorage = versionedPageStorage<Settings>(
  SETTINGS_VERSION,
  (state) => state as Settings,
  'settings',
);

export interface SettingsState extends Settings {
  /** The one way to change a setting: replaces the field and writes the whole record. */
  set<F extends SettingsField>(field: F, value: Settings[F]): void;
}

export const useSettingsStore = create<SettingsState>()(
  persist(
    (setState) => ({
      ...DEFAULT_SETTINGS,
      set: (field, value) => setState({ [field]: value } as Partial<SettingsState>),
    }),
    {
      name: SETTINGS_STORAGE_KEY,
      version: SETTINGS_VERSION,
      storage: pageStorage,
      partialize: (state) => pickSettings(state),
      merge: (stored, current) => ({ ...current, ...mergeStoredSettings(stored) }),
    },
  ),
);

/** The current settings as a plain record (no operations). */
export function currentSettings(): Settings {
  return pickSettings(useSettingsStore.getState());
}

const RETENTION_SECONDS: Record<AudioRetention, number> = {
  '7d': 604800,
  '30d': 2592000,
  // Zero makes the backend drop every stored recording.
  never: 0,
};

/** `maxAgeSecs` for `evict_audio`, from the given retention or the current one. */
export function retentionSeconds(
  retention: AudioRetention = useSettingsStore.getState().audioRetention,
): number {
  return RETENTION_SECONDS[retention];
}
