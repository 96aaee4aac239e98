import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Settings } from './settingsStore';

const KEY = 'vocadra-settings';

// The store reads page storage when its module is evaluated, as on a page load, so each case
// loads a fresh copy after arranging storage.
async function loadStore() {
  vi.resetModules();
  return import('./settingsStore');
}

function stored(): { state: Settings; version: number } {
  return JSON.parse(localStorage.getItem(KEY)!);
}

beforeEach(() => localStorage.clear());
afterEach(() => localStorage.clear());

describe('loading the settings record', () => {
  it('keeps every field of an older record and defaults the fields it lacks', async () => {
    const older = {
      hotkey: {
        kind: 'chord',
        vk: 32,
        mods: { ctrl: true, shift: false, alt: false, win: false },
        label: 'Ctrl+Space',
      },
      mode: 'toggle',
      noteHotkey: { kind: 'modifier', key: 'rctrl', label: 'Правый Ctrl' },
      minDurationSec: 0.8,
      micDeviceId: 'USB Mic',
      theme: 'light',
      accent: 'teal',
      audioRetention: 'never',
      hasOnboarded: true,
    };
    localStorage.setItem(KEY, JSON.stringify({ state: older, version: 0 }));
    const { currentSettings, DEFAULT_SETTINGS } = await loadStore();
    expect(currentSettings()).toStrictEqual({ ...DEFAULT_SETTINGS, ...older, meetingConsentGiven: false });
  });

  it.each([
    ['another version', JSON.stringify({ state: { hasOnboarded: true, theme: 'dark' }, version: 1 })],
    ['no version', JSON.stringify({ state: { hasOnboarded: true, theme: 'dark' } })],
    ['text that is not JSON', '{"state": {"hasOnboarded": tr'],
    ['a JSON value that is not a record', 'null'],
  ])('ignores %s and starts from the defaults', async (_name, raw) => {
    localStorage.setItem(KEY, raw);
    const { currentSettings, DEFAULT_SETTINGS } = await loadStore();
    expect(currentSettings()).toStrictEqual(DEFAULT_SETTINGS);
  });

  it('starts from the defaults when page storage cannot be read', async () => {
    localStorage.setItem(KEY, JSON.stringify({ state: { hasOnboarded: true }, version: 0 }));
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    const { currentSettings, DEFAULT_SETTINGS } = await loadStore();
    expect(currentSettings()).toStrictEqual(DEFAULT_SETTINGS);
  });

  it('keeps the default for a stored value of the wrong shape, and drops unknown fields', async () => {
    localStorage.setItem(
      KEY,
      JSON.stringify({
        state: { hotkey: 'ralt', mode: 'hold', showHud: 'yes', hudSize: 'large', retired: 1 },
        version: 0,
      }),
    );
    const { currentSettings, DEFAULT_SETTINGS } = await loadStore();
    expect(currentSettings()).toStrictEqual({ ...DEFAULT_SETTINGS, hudSize: 'large' });
  });

  it('does not write anything just by loading', async () => {
    await loadStore();
    expect(localStorage.getItem(KEY)).toBeNull();
  });
});

describe('set', () => {
  it('replaces one field and writes the whole record as version 0', async () => {
    localStorage.setItem(KEY, JSON.stringify({ state: { accent: 'teal' }, version: 0 }));
    const { useSettingsStore, DEFAULT_SETTINGS } = await loadStore();
    useSettingsStore.getState().set('hasOnboarded', true);

    expect(useSettingsStore.getState().hasOnboarded).toBe(true);
    expect(stored()).toStrictEqual({
      state: { ...DEFAULT_SETTINGS, accent: 'teal', hasOnboarded: true },
      version: 0,
    });
  });

  it('keeps the value for this run when page storage refuses the write', async () => {
    const { useSettingsStore } = await loadStore();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    useSettingsStore.getState().set('theme', 'light');
    expect(useSettingsStore.getState().theme).toBe('light');
  });
});

describe('retentionSeconds', () => {
  it.each([
    ['7d', 604800],
    ['30d', 2592000],
    ['never', 0],
  ] as const)('%s is %i seconds, also when read from the store', async (retention, seconds) => {
    const { retentionSeconds, useSettingsStore } = await loadStore();
    expect(retentionSeconds(retention)).toBe(seconds);
    useSettingsStore.getState().set('audioRetention', retention);
    expect(retentionSeconds()).toBe(seconds);
  });
});
