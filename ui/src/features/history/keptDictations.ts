// Dictations the service never answered, as the history shows them: the dictation feature keeps them and
// sends them again; the page that assembles both hands its list and actions in here.
import { useCallback, useSyncExternalStore } from 'react';

export interface UnsentDictation {
  id: string;
  /** When it was recorded: ISO 8601. */
  date: string;
  durationSec: number;
  /** Why it was not answered, as the HUD said it. */
  message: string;
}

export interface KeptDictationControls {
  items(): readonly UnsentDictation[];
  /** The one being sent again now, or null. */
  retrying(): string | null;
  subscribe(onChange: () => void): () => void;
  retry(id: string): void | Promise<void>;
  remove(id: string): void | Promise<void>;
}

// One list, so a snapshot of "none" is the same every time it is asked.
const NO_ITEMS: readonly UnsentDictation[] = Object.freeze([]);
const NONE: KeptDictationControls = {
  items: () => NO_ITEMS,
  retrying: () => null,
  subscribe: () => () => undefined,
  retry: () => undefined,
  remove: () => undefined,
};

let provided: KeptDictationControls = NONE;
const listeners = new Set<() => void>();

/** Connects the history to the kept dictations; returns the function that disconnects it again. */
export function provideKeptDictations(controls: KeptDictationControls): () => void {
  provided = controls;
  for (const listener of [...listeners]) listener();
  return () => {
    if (provided !== controls) return;
    provided = NONE;
    for (const listener of [...listeners]) listener();
  };
}

const subscribeProvider = (listener: () => void) => {
  listeners.add(listener);
  return () => void listeners.delete(listener);
};

export interface KeptView {
  controls: KeptDictationControls;
  items: readonly UnsentDictation[];
  retrying: string | null;
}

/** The provided controls with their current list, redrawn as it changes. */
export function useKeptDictations(): KeptView {
  const controls = useSyncExternalStore(subscribeProvider, () => provided);
  const subscribe = useCallback((onChange: () => void) => controls.subscribe(onChange), [controls]);
  const items = useSyncExternalStore(subscribe, () => controls.items());
  const retrying = useSyncExternalStore(subscribe, () => controls.retrying());
  return { controls, items, retrying };
}
