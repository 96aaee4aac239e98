// Where the program's own update stands, as the main page shows it: the banner, the Updates tab and
// the tray all read this one store. The shell's updater does the fetching, signature checking and
// installing; the page decides when to ask and what to show.
import { create } from 'zustand';
import { appInfo } from '../../shared/app';
import { isShell } from '../../shared/bridge';
import { restart } from '../../shared/process';
import { reportTrayState } from '../../shared/trayState';
import { check as checkForUpdate, type DownloadEvent, type Update } from '../../shared/updater';

export type UpdatePhase = 'idle' | 'checking' | 'uptodate' | 'available' | 'downloading' | 'error';

export interface UpdateState {
  phase: UpdatePhase;
  /** The running program's version; "—" until the shell said. */
  currentVersion: string;
  /** The package manager brings updates: nothing is checked for or offered here. */
  packageManaged: boolean;
  /** The version the updater offered last. */
  newVersion: string | null;
  /** Download progress in whole per cent. */
  progress: number;
  /** When the last check got its answer (ms since the epoch). */
  lastCheckedAt: number | null;
  /** The user put the offered update off; cleared by the next check that finds one. */
  dismissed: boolean;
  /** Text of the last failure (a check started by the user, or an installation). */
  error: string | null;

  loadVersion(): Promise<void>;
  /** A silent check shows nothing but a found update: no "checking", no "up to date", no error. */
  check(silent: boolean): Promise<void>;
  install(): Promise<void>;
  dismiss(): void;
}

export const UNKNOWN_VERSION = '—';

/** Shown instead of the update controls where the package manager brings updates. */
export const PACKAGE_MANAGED_TEXT = 'Обновления приходят через менеджер пакетов';

/** Highest share the download may show before the shell says it is finished. */
const MAX_BEFORE_FINISH = 99;

// The shell's rejections are strings already; anything else is reduced to something readable.
function failureText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/**
 * Turns the updater's download notices into a percentage. Without a total length nothing can be
 * said until the finish notice, and the last chunk never shows 100 by itself: 100 means the shell
 * has the whole file, which only its finish notice says.
 */
export function downloadProgress(): (event: DownloadEvent) => number | null {
  let total = 0;
  let received = 0;
  return (event) => {
    switch (event.event) {
      case 'Started':
        total = event.contentLength ?? 0;
        received = 0;
        return null;
      case 'Progress':
        received += event.chunkLength;
        if (total <= 0) return null;
        return Math.min(MAX_BEFORE_FINISH, Math.round((received / total) * 100));
      case 'Finished':
        return 100;
    }
  };
}

type UpdateData = Omit<UpdateState, 'loadVersion' | 'check' | 'install' | 'dismiss'>;

const initialData: UpdateData = {
  phase: 'idle',
  currentVersion: UNKNOWN_VERSION,
  packageManaged: false,
  newVersion: null,
  progress: 0,
  lastCheckedAt: null,
  dismissed: false,
  error: null,
};

// The update the last check found; only an offered update can be installed. Kept beside the store
// rather than in it: it is an operation, not something a component draws.
let found: Update | null = null;

export const useUpdateStore = create<UpdateState>()((set, get) => ({
  ...initialData,

  async loadVersion() {
    try {
      const { version, packageManaged } = await appInfo();
      set({ currentVersion: version, packageManaged: packageManaged === true });
    } catch {
      // Keep whatever was known; the version is only shown, nothing depends on it.
    }
  },

  async check(silent) {
    // The program's files are the package manager's: its updates come with the system's.
    if (get().packageManaged) return;
    if (!isShell()) {
      if (!silent) set({ phase: 'uptodate', lastCheckedAt: Date.now() });
      return;
    }
    if (!silent) set({ phase: 'checking', error: null });
    let update: Update | null;
    try {
      update = await checkForUpdate();
    } catch (error) {
      if (!silent) set({ phase: 'error', error: failureText(error) });
      return;
    }
    set({ lastCheckedAt: Date.now() });
    // A check that was already under way when an installation started must not bring the offer
    // (and its buttons) back over the running download.
    if (get().phase === 'downloading') return;
    if (!update) {
      // Nothing newer any more: once the offer is off the screen it must not be installable either.
      if (!silent) {
        found = null;
        set({ phase: 'uptodate' });
      }
      reportTrayState('update', 'idle');
      return;
    }
    found = update;
    set({ phase: 'available', newVersion: update.version, dismissed: false });
    reportTrayState('update', 'update');
  },

  async install() {
    const update = found;
    if (!update || get().phase === 'downloading') return;
    reportTrayState('update', 'idle');
    set({ phase: 'downloading', progress: 0, error: null });
    const toPercent = downloadProgress();
    try {
      await update.downloadAndInstall((event) => {
        const progress = toPercent(event);
        if (progress !== null) set({ progress });
      });
      await restart();
    } catch (error) {
      set({ phase: 'error', error: failureText(error) });
    }
  },

  dismiss() {
    reportTrayState('update', 'idle');
    set({ dismissed: true });
  },
}));

/** Whether the frame's update banner is up: an offered update not put off, or one downloading. */
export function bannerShown(state: Pick<UpdateState, 'phase' | 'dismissed'>): boolean {
  return (state.phase === 'available' && !state.dismissed) || state.phase === 'downloading';
}

export function useUpdateBannerShown(): boolean {
  return useUpdateStore(bannerShown);
}

/**
 * The signed-in step "updateCheck": the version for the Updates tab, then a check that stays quiet
 * unless it finds something. The signed-in sequence runs it once per page life.
 */
export async function startupUpdateCheck(): Promise<void> {
  const store = useUpdateStore.getState();
  await store.loadVersion();
  await store.check(true);
}

/** For tests: the store as a fresh page has it, with no update kept. */
export function resetUpdateStoreForTest(): void {
  useUpdateStore.setState(initialData);
  found = null;
}
