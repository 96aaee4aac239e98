// Stand-in services for the tests of the settings tabs: preferences held in memory (patched at
// once, as the session shows a change before sending it) and backend actions as mocks a test can
// answer or hold back.
import { vi } from 'vitest';
import type { AccountPreferences } from './preferences';
import { provideSettingsServices, type LocalAudioStats, type SettingsServices } from './settingsServices';

export interface TestSettingsServices extends SettingsServices {
  patchPreferences: ReturnType<typeof vi.fn<(patch: Partial<AccountPreferences>) => void>>;
  audioStats: ReturnType<typeof vi.fn<() => Promise<LocalAudioStats>>>;
  evictAudio: ReturnType<typeof vi.fn<(maxAgeSecs: number) => Promise<void>>>;
  clearAudio: ReturnType<typeof vi.fn<() => Promise<{ keptDictations: number } | void>>>;
  probeMicrophone: ReturnType<typeof vi.fn<() => Promise<void>>>;
  /** Replaces the preferences as a profile reload would. */
  setPreferences(preferences: Record<string, unknown> | null): void;
  /** Disconnects them from the tabs. */
  withdraw(): void;
}

export function provideTestSettingsServices(preferences: Record<string, unknown> | null = null) {
  let current = preferences;
  const listeners = new Set<() => void>();
  const changed = () => listeners.forEach((listener) => listener());
  const services = {
    preferences: () => current,
    subscribePreferences: (listener: () => void) => {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    patchPreferences: vi.fn((patch: Partial<AccountPreferences>) => {
      current = { ...(current ?? {}), ...patch };
      changed();
    }),
    audioStats: vi.fn(() => Promise.resolve({ count: 0, bytes: 0 })),
    evictAudio: vi.fn(() => Promise.resolve()),
    clearAudio: vi.fn(() => Promise.resolve()),
    probeMicrophone: vi.fn(() => Promise.resolve()),
    setPreferences(next: Record<string, unknown> | null) {
      current = next;
      changed();
    },
    withdraw: (): void => undefined,
  };
  services.withdraw = provideSettingsServices(services);
  return services as TestSettingsServices;
}
