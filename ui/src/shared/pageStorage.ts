// How a page's stores keep their record in page storage: the JSON of {state, version} under the
// store's key. Storage that is unavailable, full, unreadable or written by another version makes the
// store start from its defaults (and the next change writes over it) instead of failing the page.
import type { PersistStorage, StorageValue } from 'zustand/middleware';

/**
 * `read` turns a stored `state` of the right version into the store's state; `what` names the
 * record in the console when it cannot be saved.
 */
export function versionedPageStorage<T>(
  version: number,
  read: (state: unknown) => T,
  what: string,
): PersistStorage<T> {
  return {
    getItem(name) {
      try {
        const raw = window.localStorage.getItem(name);
        if (raw === null) return null;
        const record = JSON.parse(raw) as Partial<StorageValue<unknown>> | null;
        if (!record || record.version !== version) return null;
        return { state: read(record.state), version };
      } catch {
        return null;
      }
    },
    setItem(name, value) {
      try {
        window.localStorage.setItem(name, JSON.stringify(value));
      } catch (error) {
        console.error(`${what} could not be saved`, error);
      }
    },
    removeItem(name) {
      try {
        window.localStorage.removeItem(name);
      } catch {
        // nothing stored that could be removed
      }
    },
  };
}
