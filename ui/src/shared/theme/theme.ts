// Theme and accent for every page. The settings record is read straight from page storage so the
// small windows need no store of their own and the colours are right before React renders anything.
import './palette.css';

export type ThemeSetting = 'auto' | 'light' | 'dark';
export type ResolvedTheme = 'light' | 'dark';
export type Accent = 'lime' | 'teal';

export interface Appearance {
  theme: ThemeSetting;
  accent: Accent;
}

export const SETTINGS_STORAGE_KEY = 'vocadra-settings';
const DEFAULT_APPEARANCE: Appearance = { theme: 'auto', accent: 'lime' };
const DARK_QUERY = '(prefers-color-scheme: dark)';

let applied: Appearance = DEFAULT_APPEARANCE;
let following = false;

function isThemeSetting(value: unknown): value is ThemeSetting {
  return value === 'auto' || value === 'light' || value === 'dark';
}

function isAccent(value: unknown): value is Accent {
  return value === 'lime' || value === 'teal';
}

function systemPrefersDark(): boolean {
  // Without a media query facility (the test runner) the dark base palette is the safe answer.
  if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return true;
  return window.matchMedia(DARK_QUERY).matches;
}

export function resolveTheme(setting: ThemeSetting, prefersDark = systemPrefersDark()): ResolvedTheme {
  if (setting === 'auto') return prefersDark ? 'dark' : 'light';
  return setting;
}

/** Sets the root attributes the palette keys on; later "auto" re-resolutions use these values. */
export function applyTheme(appearance: Appearance): void {
  applied = {
    theme: isThemeSetting(appearance.theme) ? appearance.theme : DEFAULT_APPEARANCE.theme,
    accent: isAccent(appearance.accent) ? appearance.accent : DEFAULT_APPEARANCE.accent,
  };
  const root = document.documentElement;
  root.dataset.theme = resolveTheme(applied.theme);
  root.dataset.accent = applied.accent;
}

/**
 * The two appearance fields of the stored settings record, under the same rules as the settings
 * store: a record of another version, unreadable storage or a bad value gives the default.
 */
export function readStoredAppearance(): Appearance {
  try {
    const raw = window.localStorage.getItem(SETTINGS_STORAGE_KEY);
    if (raw === null) return DEFAULT_APPEARANCE;
    const record = JSON.parse(raw) as { state?: Record<string, unknown>; version?: unknown } | null;
    if (!record || record.version !== 0 || typeof record.state !== 'object' || record.state === null) {
      return DEFAULT_APPEARANCE;
    }
    const { theme, accent } = record.state;
    return {
      theme: isThemeSetting(theme) ? theme : DEFAULT_APPEARANCE.theme,
      accent: isAccent(accent) ? accent : DEFAULT_APPEARANCE.accent,
    };
  } catch {
    return DEFAULT_APPEARANCE;
  }
}

function follow(): void {
  if (following || typeof window === 'undefined') return;
  following = true;
  if (typeof window.matchMedia === 'function') {
    window.matchMedia(DARK_QUERY).addEventListener('change', () => {
      if (applied.theme === 'auto') applyTheme(applied);
    });
  }
  // Another window changed the record (the main page's settings dialog); a null key means the
  // whole storage was cleared.
  window.addEventListener('storage', (event) => {
    if (event.key === SETTINGS_STORAGE_KEY || event.key === null) applyTheme(readStoredAppearance());
  });
}

/** Call at the very top of every page entry: applies the stored appearance and keeps it current. */
export function applyStoredTheme(): void {
  applyTheme(readStoredAppearance());
  follow();
}
