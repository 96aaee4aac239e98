// What the settings tabs need from features that themselves build on the settings: the session's
// account preferences, the meetings' local audio cache and the dictation's microphone check. The
// settings cannot import those features (they import the settings), so the page that assembles them
// hands the services in here, the way the history gets the dictation's controls.
import { useCallback, useMemo, useSyncExternalStore } from 'react';
import { readPreferences, type AccountPreferences } from './preferences';

export interface LocalAudioStats {
  /** Number of recordings kept on this computer. */
  count: number;
  /** Their total size in bytes. */
  bytes: number;
  /** Dictations the service did not answer, kept for another try. */
  keptDictations?: number;
}

export interface SettingsServices {
  /** The account preferences as the session holds them; null before the service sent any. */
  preferences(): Readonly<Record<string, unknown>> | null;
  /** Calls `onChange` after every change of the preferences, until the returned function is called. */
  subscribePreferences(onChange: () => void): () => void;
  /** Shows the change at once and sends it to the service shortly after (debounced). */
  patchPreferences(patch: Partial<AccountPreferences>): void;
  audioStats(): Promise<LocalAudioStats>;
  /** Deletes the recordings older than `maxAgeSecs`; 0 deletes them all. */
  evictAudio(maxAgeSecs: number): Promise<void>;
  /** Deletes every recording; answers how many unsent dictations went with them. */
  clearAudio(): Promise<{ keptDictations: number } | void>;
  /** Resolves when the chosen microphone could be opened. */
  probeMicrophone(): Promise<void>;
}

const NOT_CONNECTED = 'not_connected';

// Before (or without) a provider the tabs still draw: the preferences show their defaults and
// every backend action fails the way an unavailable backend would.
const NOTHING_PROVIDED: SettingsServices = {
  preferences: () => null,
  subscribePreferences: () => () => undefined,
  patchPreferences: () => undefined,
  audioStats: () => Promise.reject(NOT_CONNECTED),
  evictAudio: () => Promise.reject(NOT_CONNECTED),
  clearAudio: () => Promise.reject(NOT_CONNECTED),
  probeMicrophone: () => Promise.reject(NOT_CONNECTED),
};

let provided: SettingsServices | null = null;
const listeners = new Set<() => void>();

function notify(): void {
  for (const listener of [...listeners]) listener();
}

/**
 * Connects the settings tabs to the services they use. Returns the function that disconnects them
 * again (leaving a later provider in place).
 */
export function provideSettingsServices(services: SettingsServices): () => void {
  provided = services;
  notify();
  return () => {
    if (provided !== services) return;
    provided = null;
    notify();
  };
}

function subscribeProvider(listener: () => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

/** The services currently provided, or the ones that do nothing. */
export function useSettingsServices(): SettingsServices {
  return useSyncExternalStore(subscribeProvider, () => provided ?? NOTHING_PROVIDED);
}

/** The account preferences of the given services, with defaults filled in, redrawn as they change. */
export function useAccountPreferences(services: SettingsServices): AccountPreferences {
  const subscribe = useCallback(
    (onChange: () => void) => services.subscribePreferences(onChange),
    [services],
  );
  const stored = useSyncExternalStore(subscribe, () => services.preferences());
  return useMemo(() => readPreferences(stored), [stored]);
}
