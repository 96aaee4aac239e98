import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HistoryEntry } from './historyStore';

const KEY = 'vocadra-history';

// The store reads page storage when its module is evaluated, as on a page load, so each case
// loads a fresh copy after arranging storage.
async function loadStore() {
  vi.resetModules();
  return import('./historyStore');
}

function stored(): { state: { items: HistoryEntry[] }; version: number } {
  return JSON.parse(localStorage.getItem(KEY)!);
}

function entry(id: string, extra: Partial<HistoryEntry> = {}): HistoryEntry {
  const text = `text ${id}`;
  return {
    id,
    date: '2025-01-05T10:00:00.000Z',
    durationSec: 1.5,
    rawText: text,
    cleanedText: text,
    appName: null,
    cleanupFailed: false,
    ...extra,
  };
}

beforeEach(() => localStorage.clear());
afterEach(() => localStorage.clear());

describe('add', () => {
  it('puts the entry first and writes the whole record', async () => {
    localStorage.setItem(KEY, JSON.stringify({ state: { items: [entry('older')] }, version: 0 }));
    const { useHistoryStore } = await loadStore();
    const added = entry('new', { durationSec: 2.4, cleanedText: 'Привет.', cleanupFailed: true });
    useHistoryStore.getState().add(added);

    expect(useHistoryStore.getState().items).toStrictEqual([added, entry('older')]);
    expect(stored()).toStrictEqual({ state: { items: [added, entry('older')] }, version: 0 });
  });

  it('keeps 200: the 201st entry drops the oldest, the newest stays first', async () => {
    const { useHistoryStore, HISTORY_LIMIT } = await loadStore();
    for (let n = 1; n <= 201; n++) useHistoryStore.getState().add(entry(`#${n}`));

    const ids = useHistoryStore.getState().items.map((e) => e.id);
    expect(HISTORY_LIMIT).toBe(200);
    expect(ids).toHaveLength(200);
    expect(ids[0]).toBe('#201');
    expect(ids[199]).toBe('#2');
    expect(ids).not.toContain('#1');
    expect(stored().state.items.map((e) => e.id)).toStrictEqual(ids);
  });
});

describe('remove', () => {
  it('drops only the entry with that id and writes the rest', async () => {
    const items = [entry('a'), entry('b'), entry('c')];
    localStorage.setItem(KEY, JSON.stringify({ state: { items }, version: 0 }));
    const { useHistoryStore } = await loadStore();
    useHistoryStore.getState().remove('b');
    expect(useHistoryStore.getState().items.map((e) => e.id)).toStrictEqual(['a', 'c']);
    expect(stored().state.items.map((e) => e.id)).toStrictEqual(['a', 'c']);
  });

  it('changes nothing for an id that is not there, not even the stored text', async () => {
    const items = [entry('a'), entry('b')];
    localStorage.setItem(KEY, JSON.stringify({ state: { items }, version: 0 }));
    const { useHistoryStore } = await loadStore();
    const before = useHistoryStore.getState().items;
    const write = vi.spyOn(Storage.prototype, 'setItem');
    useHistoryStore.getState().remove('zzz');
    expect(useHistoryStore.getState().items).toBe(before);
    expect(write).not.toHaveBeenCalled();
  });
});

describe('loading the stored history', () => {
  it('reads the entries back as they were written', async () => {
    const items = [entry('a', { appName: 'Telegram', cleanedText: 'чисто' }), entry('b')];
    localStorage.setItem(KEY, JSON.stringify({ state: { items }, version: 0 }));
    const { useHistoryStore } = await loadStore();
    expect(useHistoryStore.getState().items).toStrictEqual(items);
    // Loading alone writes nothing back.
    expect(JSON.parse(localStorage.getItem(KEY)!)).toStrictEqual({ state: { items }, version: 0 });
  });

  it.each([
    ['text that is not JSON', '{"state": {"items": [{"id": "a"'],
    ['a JSON value that is not a record', '"history"'],
    ['null', 'null'],
    ['another version', JSON.stringify({ state: { items: [entry('a')] }, version: 1 })],
    ['items that are not a list', JSON.stringify({ state: { items: { a: entry('a') } }, version: 0 })],
    ['no state', JSON.stringify({ version: 0 })],
  ])('starts empty on %s, and the next change writes over it', async (_name, raw) => {
    localStorage.setItem(KEY, raw);
    const { useHistoryStore } = await loadStore();
    expect(useHistoryStore.getState().items).toStrictEqual([]);

    useHistoryStore.getState().add(entry('first'));
    expect(stored()).toStrictEqual({ state: { items: [entry('first')] }, version: 0 });
  });

  it('starts empty when page storage cannot be read', async () => {
    localStorage.setItem(KEY, JSON.stringify({ state: { items: [entry('a')] }, version: 0 }));
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    const { useHistoryStore } = await loadStore();
    expect(useHistoryStore.getState().items).toStrictEqual([]);
  });

  it('drops a garbled entry but keeps the others, filling in flags an older writer left out', async () => {
    const withoutFlags: Partial<HistoryEntry> = entry('old');
    delete withoutFlags.appName;
    delete withoutFlags.cleanupFailed;
    const items = [
      entry('a'),
      { ...entry('not-pasted'), notPasted: true },
      { ...entry('no-date'), date: 'yesterday' },
      { ...entry('no-duration'), durationSec: '2.4' },
      { ...entry('no-text'), rawText: null },
      withoutFlags,
      42,
    ];
    localStorage.setItem(KEY, JSON.stringify({ state: { items }, version: 0 }));
    const { useHistoryStore } = await loadStore();
    expect(useHistoryStore.getState().items).toStrictEqual([
      entry('a'),
      { ...entry('not-pasted'), notPasted: true },
      entry('old'),
    ]);
  });

  it('keeps the additions of this run when page storage refuses the write', async () => {
    const { useHistoryStore } = await loadStore();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    useHistoryStore.getState().add(entry('kept'));
    expect(useHistoryStore.getState().items).toStrictEqual([entry('kept')]);
  });
});
