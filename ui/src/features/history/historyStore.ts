// The dictation history, kept on this device only. Stored like the settings record — the JSON of
// {state: {items}, version: 0} under "vocadra-history", written whole after every change and read
// once when the page loads — so a later build reads what an earlier one wrote.
import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { versionedPageStorage } from '../../shared/pageStorage';
import type { DictationEntry } from '../dictation';

export const HISTORY_STORAGE_KEY = 'vocadra-history';
export const HISTORY_VERSION = 0;
/** The most entries kept; an addition beyond it pushes out the oldest. */
export const HISTORY_LIMIT = 200;

/** One finished dictation, as the pipeline hands it over. */
export type HistoryEntry = DictationEntry;

interface HistoryRecord {
  items: HistoryEntry[];
}

export interface HistoryState extends HistoryRecord {
  /** Puts the entry first, dropping the oldest beyond the limit. */
  add(entry: HistoryEntry): void;
  /** Drops the entry with this id; an unknown id changes nothing. */
  remove(id: string): void;
}

const isText = (value: unknown): value is string => typeof value === 'string';

/**
 * One stored entry as this build can show it, or null. The fields without which an entry cannot
 * be drawn must be there; the two flags an older writer may not have known default to "unknown".
 */
function readEntry(value: unknown): HistoryEntry | null {
  if (typeof value !== 'object' || value === null) return null;
  const { id, date, durationSec, rawText, cleanedText, appName, cleanupFailed, notPasted } = value as Record<
    string,
    unknown
  >;
  if (!isText(id) || !isText(date) || Number.isNaN(Date.parse(date))) return null;
  if (typeof durationSec !== 'number' || !Number.isFinite(durationSec)) return null;
  if (!isText(rawText) || !isText(cleanedText)) return null;
  return {
    id,
    date,
    durationSec,
    rawText,
    cleanedText,
    appName: isText(appName) ? appName : null,
    cleanupFailed: cleanupFailed === true,
    ...(notPasted === true ? { notPasted: true } : {}),
  };
}

/**
 * The entries of a stored `state`. Anything that is not a list of entries yields none; a single
 * garbled entry is dropped rather than costing the user every other one.
 */
export function readStoredItems(state: unknown): HistoryEntry[] {
  if (typeof state !== 'object' || state === null) return [];
  const { items } = state as Record<string, unknown>;
  if (!Array.isArray(items)) return [];
  return items
    .map(readEntry)
    .filter((entry): entry is HistoryEntry => entry !== null)
    .slice(0, HISTORY_LIMIT);
}

const pageStorage = versionedPageStorage<HistoryRecord>(
  HISTORY_VERSION,
  (state) => ({ items: readStoredItems(state) }),
  'history',
);

export const useHistoryStore = create<HistoryState>()(
  persist(
    (set, get) => ({
      items: [],
      add(entry) {
        set((state) => ({ items: [{ ...entry }, ...state.items].slice(0, HISTORY_LIMIT) }));
      },
      remove(id) {
        // An unknown id (a second click on a card already going away) must not rewrite the storage.
        if (!get().items.some((entry) => entry.id === id)) return;
        set((state) => ({ items: state.items.filter((entry) => entry.id !== id) }));
      },
    }),
    {
      name: HISTORY_STORAGE_KEY,
      version: HISTORY_VERSION,
      storage: pageStorage,
      partialize: (state) => ({ items: state.items }),
      merge: (stored, current) => ({ ...current, items: readStoredItems(stored) }),
    },
  ),
);

/** The store's `add` as a plain function, for the dictation pipeline to be handed. */
export function addHistoryEntry(entry: HistoryEntry): void {
  useHistoryStore.getState().add(entry);
}
