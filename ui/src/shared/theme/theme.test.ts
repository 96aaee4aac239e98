import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const KEY = 'vocadra-settings';

// A system colour-scheme preference the test can flip.
function fakeSystemScheme(dark: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    get matches() {
      return dark;
    },
    addEventListener: (_type: string, listener: () => void) => listeners.add(listener),
    removeEventListener: (_type: string, listener: () => void) => listeners.delete(listener),
  };
  vi.stubGlobal('matchMedia', (q: string) => {
    expect(q).toBe('(prefers-color-scheme: dark)');
    return query;
  });
  return {
    set(value: boolean) {
      dark = value;
      listeners.forEach((listener) => listener());
    },
  };
}

function store(state: object, version = 0) {
  localStorage.setItem(KEY, JSON.stringify({ state, version }));
}

function rootAttributes() {
  const { theme, accent } = document.documentElement.dataset;
  return { theme, accent };
}

async function loadTheme() {
  vi.resetModules();
  return import('./theme');
}

beforeEach(() => {
  localStorage.clear();
  delete document.documentElement.dataset.theme;
  delete document.documentElement.dataset.accent;
});

afterEach(() => {
  vi.unstubAllGlobals();
  localStorage.clear();
});

describe('applyStoredTheme', () => {
  it.each([
    ['nothing stored, dark system', null, true, { theme: 'dark', accent: 'lime' }],
    ['nothing stored, light system', null, false, { theme: 'light', accent: 'lime' }],
    ['auto with teal', { theme: 'auto', accent: 'teal' }, false, { theme: 'light', accent: 'teal' }],
    ['light on a dark system', { theme: 'light' }, true, { theme: 'light', accent: 'lime' }],
    ['dark on a light system', { theme: 'dark', accent: 'teal' }, false, { theme: 'dark', accent: 'teal' }],
    ['unknown values', { theme: 'sepia', accent: 'pink' }, true, { theme: 'dark', accent: 'lime' }],
  ])('%s', async (_name, state, systemDark, expected) => {
    fakeSystemScheme(systemDark);
    if (state) store(state);
    const { applyStoredTheme } = await loadTheme();
    applyStoredTheme();
    expect(rootAttributes()).toStrictEqual(expected);
  });

  it('ignores a record of another version', async () => {
    fakeSystemScheme(true);
    store({ theme: 'light', accent: 'teal' }, 3);
    const { applyStoredTheme } = await loadTheme();
    applyStoredTheme();
    expect(rootAttributes()).toStrictEqual({ theme: 'dark', accent: 'lime' });
  });

  it('follows the system while on auto, and only then', async () => {
    const system = fakeSystemScheme(true);
    const { applyStoredTheme, applyTheme } = await loadTheme();
    applyStoredTheme();
    system.set(false);
    expect(rootAttributes().theme).toBe('light');
    system.set(true);
    expect(rootAttributes().theme).toBe('dark');

    applyTheme({ theme: 'light', accent: 'lime' });
    system.set(true);
    expect(rootAttributes().theme).toBe('light');
  });

  it('re-applies when another window changes the settings record', async () => {
    fakeSystemScheme(true);
    const { applyStoredTheme } = await loadTheme();
    applyStoredTheme();
    store({ theme: 'light', accent: 'teal' });
    window.dispatchEvent(new StorageEvent('storage', { key: 'vocadra-history' }));
    expect(rootAttributes()).toStrictEqual({ theme: 'dark', accent: 'lime' });
    window.dispatchEvent(new StorageEvent('storage', { key: KEY }));
    expect(rootAttributes()).toStrictEqual({ theme: 'light', accent: 'teal' });
  });
});
