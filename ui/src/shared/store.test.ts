import { afterEach, describe, expect, it } from 'vitest';
import { NOT_IN_SHELL } from './bridge';
import { AppDataStore } from './store';
import { installTestShell, removeTestShell } from './testShell';
import { memoryStore } from './testStore';

afterEach(removeTestShell);

function storeShell() {
  const { files, commands } = memoryStore();
  return { shell: installTestShell(commands), files };
}

describe('AppDataStore', () => {
  it('loads by path and addresses every command to that path', async () => {
    const { shell } = storeShell();
    const store = await AppDataStore.load('settings.json');
    await store.set('theme', 'dark');
    await store.get('theme');
    await store.keys();
    expect(shell.sent).toStrictEqual([
      ['shell:store.load', { path: 'settings.json' }],
      ['shell:store.set', { path: 'settings.json', key: 'theme', value: 'dark' }],
      ['shell:store.get', { path: 'settings.json', key: 'theme' }],
      ['shell:store.keys', { path: 'settings.json' }],
    ]);
  });

  it.each<[string, unknown, unknown]>([
    ['a missing key', undefined, undefined],
    ['a stored null', null, null],
    ['a stored false', false, false],
    ['a stored 0', 0, 0],
    [
      'a stored object',
      { hotkey: 'Ctrl+Space', langs: ['ru', 'en'] },
      { hotkey: 'Ctrl+Space', langs: ['ru', 'en'] },
    ],
  ])('get of %s gives %j', async (_name, stored, expected) => {
    const { files } = storeShell();
    const store = await AppDataStore.load('s.json');
    if (stored !== undefined) files.get('s.json')!.set('k', stored);
    expect(await store.get('k')).toStrictEqual(expected);
  });

  it('lists, counts, deletes and clears', async () => {
    storeShell();
    const store = await AppDataStore.load('s.json');
    await store.set('a', 1);
    await store.set('b', null);
    expect(await store.keys()).toStrictEqual(['a', 'b']);
    expect(await store.values()).toStrictEqual([1, null]);
    expect(await store.entries()).toStrictEqual([
      ['a', 1],
      ['b', null],
    ]);
    expect(await store.length()).toBe(2);
    expect([await store.has('b'), await store.has('c')]).toStrictEqual([true, false]);
    expect([await store.delete('a'), await store.delete('a')]).toStrictEqual([true, false]);
    await store.clear();
    expect(await store.length()).toBe(0);
  });

  it('reads the backend on every call, so another window’s write is seen', async () => {
    const { files } = storeShell();
    const mine = await AppDataStore.load('shared.json');
    const theirs = await AppDataStore.load('shared.json');
    expect(await mine.get('lang')).toBeUndefined();
    await theirs.set('lang', 'ru');
    expect(await mine.get('lang')).toBe('ru');
    files.get('shared.json')!.delete('lang');
    expect(await mine.has('lang')).toBe(false);
  });

  it.each(['reset', 'reload', 'save'] as const)('%s sends only the path', async (op) => {
    const { shell } = storeShell();
    shell.handle(`shell:store.${op}`, () => null);
    const store = await AppDataStore.load('s.json');
    await store[op]();
    expect(shell.sent.at(-1)).toStrictEqual([`shell:store.${op}`, { path: 's.json' }]);
  });

  it('passes the shell’s error text through', async () => {
    const { shell } = storeShell();
    const store = await AppDataStore.load('s.json');
    shell.handle('shell:store.save', () => Promise.reject('io: disk full'));
    await expect(store.save()).rejects.toBe('io: disk full');
  });

  it('cannot be loaded outside the shell', async () => {
    await expect(AppDataStore.load('s.json')).rejects.toBe(NOT_IN_SHELL);
  });
});
