// The backend's app-data store held in memory, for every test of code that keeps files through
// AppDataStore. It answers the store commands the way the shell does: a missing key comes with value
// null, so only `exists` tells it apart from a stored null.
import type { CommandHandler } from './testShell';

export interface MemoryStore {
  /** The files as the backend holds them: path → key → value. */
  files: Map<string, Map<string, unknown>>;
  /** What each file looked like at its last save. */
  saved: Map<string, Record<string, unknown>>;
  /** The store's commands, for installTestShell or installTestService. */
  commands: Record<string, CommandHandler>;
}

export function memoryStore(): MemoryStore {
  const files = new Map<string, Map<string, unknown>>();
  const saved = new Map<string, Record<string, unknown>>();
  const file = (path: string) => {
    if (!files.has(path)) files.set(path, new Map());
    return files.get(path)!;
  };
  type Args = { path: string; key: string; value: unknown };
  const commands: Record<string, CommandHandler> = {
    'shell:store.load': ({ path }: Args) => {
      file(path);
      return null;
    },
    'shell:store.get': ({ path, key }: Args) =>
      file(path).has(key) ? { exists: true, value: file(path).get(key) } : { exists: false, value: null },
    'shell:store.set': ({ path, key, value }: Args) => {
      file(path).set(key, value);
      return null;
    },
    'shell:store.delete': ({ path, key }: Args) => file(path).delete(key),
    'shell:store.keys': ({ path }: Args) => [...file(path).keys()],
    'shell:store.values': ({ path }: Args) => [...file(path).values()],
    'shell:store.entries': ({ path }: Args) => [...file(path).entries()],
    'shell:store.length': ({ path }: Args) => file(path).size,
    'shell:store.clear': ({ path }: Args) => {
      file(path).clear();
      return null;
    },
    'shell:store.save': ({ path }: Args) => {
      saved.set(path, Object.fromEntries(file(path)));
      return null;
    },
  };
  return { files, saved, commands };
}
