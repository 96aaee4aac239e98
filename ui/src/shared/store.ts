// A JSON key/value file in the program's data folder. The backend owns the file and shares it between
// windows, so every call goes to it and nothing is cached here: another window's write is visible to
// the next read.
import { invoke } from './bridge';

export class AppDataStore {
  private constructor(readonly path: string) {}

  /** Opens (creating if needed) the store at `path`, relative to the data folder. */
  static async load(path: string): Promise<AppDataStore> {
    await invoke<void>('shell:store.load', { path });
    return new AppDataStore(path);
  }

  #call<T>(op: string, extra?: { key: string; value?: unknown }): Promise<T> {
    return invoke<T>(`shell:store.${op}`, { path: this.path, ...extra });
  }

  /** undefined when the key is absent; a stored null comes back as null. */
  async get<T>(key: string): Promise<T | undefined> {
    const { exists, value } = await this.#call<{ exists: boolean; value?: T }>('get', { key });
    return exists ? (value as T) : undefined;
  }

  set(key: string, value: unknown): Promise<void> {
    return this.#call('set', { key, value });
  }

  /** Whether the key was there to delete. */
  delete(key: string): Promise<boolean> {
    return this.#call('delete', { key });
  }

  // The backend has no command of its own for this; `get` already says whether the key exists.
  async has(key: string): Promise<boolean> {
    return (await this.#call<{ exists: boolean }>('get', { key })).exists;
  }

  keys(): Promise<string[]> {
    return this.#call('keys');
  }

  values<T = unknown>(): Promise<T[]> {
    return this.#call('values');
  }

  entries<T = unknown>(): Promise<[string, T][]> {
    return this.#call('entries');
  }

  length(): Promise<number> {
    return this.#call('length');
  }

  /** Removes every key. */
  clear(): Promise<void> {
    return this.#call('clear');
  }

  /** Back to the defaults the backend defines for this file. */
  reset(): Promise<void> {
    return this.#call('reset');
  }

  /** Re-reads the file from disk, dropping changes not yet saved. */
  reload(): Promise<void> {
    return this.#call('reload');
  }

  save(): Promise<void> {
    return this.#call('save');
  }
}
