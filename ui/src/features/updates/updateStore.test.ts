import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { deferred, installTestShell, removeTestShell, type TestShell } from '../../shared/testShell';
import { reportTrayState, trayState } from '../../shared/trayState';
import type { DownloadEvent } from '../../shared/updater';
import {
  bannerShown,
  downloadProgress,
  resetUpdateStoreForTest,
  startupUpdateCheck,
  useUpdateStore,
  type UpdatePhase,
} from './updateStore';
import { PageEvent } from '../../shared/events';

const OFFER = {
  version: '1.5.0',
  currentVersion: '1.4.0',
  notes: 'Faster start',
  pubDate: '2025-03-01T10:00:00Z',
  url: 'https://updates.example.test/1.5.0/setup.exe',
};

const store = () => useUpdateStore.getState();

let trayEvents: unknown[];

// A shell whose updater offers OFFER, whose download broadcasts `notices` and whose restart works.
function updaterShell(
  notices: DownloadEvent[] = [{ event: 'Started', contentLength: 10 }, { event: 'Finished' }],
) {
  const shell = installTestShell({
    'shell:app.info': () => ({ version: '1.4.0' }),
    'shell:updater.check': () => OFFER,
    'shell:updater.download_and_install': () => {
      for (const notice of notices) shell.emit('updater:progress', notice);
      return null;
    },
    'shell:process.restart': () => null,
  });
  trayEvents = [];
  shell.listen(PageEvent.trayState, (payload) => void trayEvents.push(payload));
  return shell;
}

/** Every phase the store passes through from now on. */
function recordPhases(): UpdatePhase[] {
  const seen: UpdatePhase[] = [];
  useUpdateStore.subscribe((now, before) => {
    if (now.phase !== before.phase) seen.push(now.phase);
  });
  return seen;
}

beforeEach(() => {
  resetUpdateStoreForTest();
  // The page's one aggregator outlives a test; start each from an idle tray.
  reportTrayState('update', 'idle');
});
afterEach(removeTestShell);

describe('download progress', () => {
  it.each<[string, DownloadEvent[], (number | null)[]]>([
    [
      '1000 bytes in 400/400/200',
      [
        { event: 'Started', contentLength: 1000 },
        { event: 'Progress', chunkLength: 400 },
        { event: 'Progress', chunkLength: 400 },
        { event: 'Progress', chunkLength: 200 },
        { event: 'Finished' },
      ],
      [0, 40, 80, 99, 100],
    ],
    [
      'no total length',
      [
        { event: 'Started', contentLength: null },
        { event: 'Progress', chunkLength: 500 },
        { event: 'Progress', chunkLength: 500 },
        { event: 'Finished' },
      ],
      [0, 0, 0, 100],
    ],
    [
      'a total of 0',
      [{ event: 'Started', contentLength: 0 }, { event: 'Progress', chunkLength: 7 }, { event: 'Finished' }],
      [0, 0, 100],
    ],
    [
      'rounding to the nearest per cent',
      [
        { event: 'Started', contentLength: 3 },
        { event: 'Progress', chunkLength: 1 },
        { event: 'Progress', chunkLength: 1 },
      ],
      [0, 33, 67],
    ],
  ])('%s: the percentages an installation shows', async (_name, notices, expected) => {
    const shell = updaterShell();
    await store().check(true);
    const seen: number[] = [];
    shell.handle('shell:updater.download_and_install', () => {
      for (const notice of notices) {
        shell.emit('updater:progress', notice);
        seen.push(store().progress);
      }
      return null;
    });
    await store().install();
    expect(seen).toStrictEqual(expected);
  });

  it('starts counting afresh on a second start notice', () => {
    const toPercent = downloadProgress();
    toPercent({ event: 'Started', contentLength: 100 });
    toPercent({ event: 'Progress', chunkLength: 90 });
    toPercent({ event: 'Started', contentLength: 100 });
    expect(toPercent({ event: 'Progress', chunkLength: 10 })).toBe(10);
  });
});

describe('check', () => {
  const failing = () => Promise.reject('feed unreachable');
  it.each<[string, boolean, () => unknown, UpdatePhase[], Partial<ReturnType<typeof store>>, boolean]>([
    ['loud, nothing newer', false, () => null, ['checking', 'uptodate'], { error: null }, true],
    ['silent, nothing newer', true, () => null, [], { phase: 'idle' }, true],
    [
      'loud, an update',
      false,
      () => OFFER,
      ['checking', 'available'],
      { newVersion: '1.5.0', dismissed: false },
      true,
    ],
    ['silent, an update', true, () => OFFER, ['available'], { newVersion: '1.5.0', dismissed: false }, true],
    ['loud, a failure', false, failing, ['checking', 'error'], { error: 'feed unreachable' }, false],
    ['silent, a failure', true, failing, [], { phase: 'idle', error: null }, false],
  ])('%s', async (_name, silent, answer, phases, fields, checkedAt) => {
    updaterShell().handle('shell:updater.check', answer);
    const seen = recordPhases();
    const before = Date.now();
    await store().check(silent);
    expect(seen).toStrictEqual(phases);
    expect(store()).toMatchObject(fields);
    if (checkedAt) expect(store().lastCheckedAt).toBeGreaterThanOrEqual(before);
    else expect(store().lastCheckedAt).toBeNull();
  });

  it('a loud check clears the last error while it runs', async () => {
    const shell = updaterShell();
    shell.handle('shell:updater.check', () => Promise.reject('offline'));
    await store().check(false);
    const answer = deferred<null>();
    shell.handle('shell:updater.check', () => answer.promise);
    const running = store().check(false);
    expect(store()).toMatchObject({ phase: 'checking', error: null });
    answer.resolve(null);
    await running;
    expect(store().phase).toBe('uptodate');
  });

  it('outside the shell a loud check says up to date and a silent one does nothing', async () => {
    const seen = recordPhases();
    await store().check(true);
    expect(store()).toMatchObject({ phase: 'idle', lastCheckedAt: null });
    await store().check(false);
    expect(seen).toStrictEqual(['uptodate']);
    expect(store().lastCheckedAt).not.toBeNull();
  });

  it('an update that is gone on the next check can no longer be installed', async () => {
    const shell = updaterShell();
    await store().check(false);
    shell.handle('shell:updater.check', () => null);
    await store().check(false);
    await store().install();
    expect(shell.argsOf('shell:updater.download_and_install')).toHaveLength(0);
    expect(trayState.winner()).toBe('idle');
  });
});

describe('tray and banner', () => {
  it('an update found at start-up shows on the tray and the banner until put off, and again on the next find', async () => {
    updaterShell();
    await startupUpdateCheck();
    expect(store().currentVersion).toBe('1.4.0');
    expect(bannerShown(store())).toBe(true);
    expect(trayEvents).toStrictEqual(['update']);

    store().dismiss();
    expect(store()).toMatchObject({ phase: 'available', dismissed: true });
    expect(bannerShown(store())).toBe(false);
    expect(trayEvents).toStrictEqual(['update', 'idle']);

    await store().check(false);
    expect(store().dismissed).toBe(false);
    expect(bannerShown(store())).toBe(true);
    expect(trayEvents).toStrictEqual(['update', 'idle', 'update']);
  });

  it('a more urgent state keeps the tray until it ends, then the update shows', async () => {
    updaterShell();
    reportTrayState('dictation', 'recording');
    await store().check(true);
    expect(trayEvents).toStrictEqual(['recording']);
    reportTrayState('dictation', 'idle');
    expect(trayEvents).toStrictEqual(['recording', 'update']);
  });
});

describe('install', () => {
  let shell: TestShell;
  beforeEach(async () => {
    shell = updaterShell([
      { event: 'Started', contentLength: 100 },
      { event: 'Progress', chunkLength: 100 },
      { event: 'Finished' },
    ]);
    await store().check(true);
  });

  it('takes the update off the tray, downloads, then restarts the program', async () => {
    const seen = recordPhases();
    await store().install();
    expect(seen).toStrictEqual(['downloading']);
    expect(store().progress).toBe(100);
    expect(trayEvents).toStrictEqual(['update', 'idle']);
    expect(shell.sent.map(([cmd]) => cmd).slice(-2)).toStrictEqual([
      'shell:updater.download_and_install',
      'shell:process.restart',
    ]);
    expect(bannerShown(store())).toBe(true);
  });

  it.each([
    ['the download', 'shell:updater.download_and_install', 'signature_invalid', 0],
    ['the restart', 'shell:process.restart', 'restart refused', 1],
  ])('a failure of %s shows its text and hides the banner', async (_name, cmd, text, restarts) => {
    shell.handle(cmd, () => Promise.reject(text));
    await store().install();
    expect(store()).toMatchObject({ phase: 'error', error: text });
    expect(bannerShown(store())).toBe(false);
    expect(shell.argsOf('shell:process.restart')).toHaveLength(restarts);
  });

  it('keeps the download on screen when a check started earlier answers meanwhile', async () => {
    const answer = deferred<typeof OFFER | null>();
    shell.handle('shell:updater.check', () => answer.promise);
    const late = store().check(true);
    const download = deferred<null>();
    shell.handle('shell:updater.download_and_install', () => download.promise);
    const installing = store().install();
    answer.resolve(OFFER);
    await late;
    expect(store().phase).toBe('downloading');
    expect(trayEvents).toStrictEqual(['update', 'idle']);
    download.resolve(null);
    await installing;
  });

  it('does nothing without an offered update, and nothing twice while downloading', async () => {
    resetUpdateStoreForTest();
    await store().install();
    expect(shell.argsOf('shell:updater.download_and_install')).toHaveLength(0);
    expect(store().phase).toBe('idle');

    await store().check(true);
    const download = deferred<null>();
    shell.handle('shell:updater.download_and_install', () => download.promise);
    const first = store().install();
    await store().install();
    download.resolve(null);
    await first;
    expect(shell.argsOf('shell:updater.download_and_install')).toHaveLength(1);
  });
});

describe('a program installed by the package manager', () => {
  it('checks for nothing, neither after sign-in nor when asked, and shows nothing', async () => {
    const shell = updaterShell();
    shell.handle('shell:app.info', () => ({ version: '1.4.0', packageManaged: true }));
    await startupUpdateCheck();
    await store().check(false);
    expect(shell.argsOf('shell:updater.check')).toHaveLength(0);
    expect(store()).toMatchObject({ packageManaged: true, phase: 'idle', newVersion: null });
    expect(trayEvents).toStrictEqual([]);
  });

  it('a portable program checks as before', async () => {
    const shell = updaterShell();
    shell.handle('shell:app.info', () => ({ version: '1.4.0', packageManaged: false }));
    await startupUpdateCheck();
    expect(shell.argsOf('shell:updater.check')).toHaveLength(1);
    expect(store()).toMatchObject({ packageManaged: false, phase: 'available', newVersion: '1.5.0' });
  });
});

describe('loadVersion', () => {
  it('keeps what it knew when the shell cannot say', async () => {
    const shell = updaterShell();
    await store().loadVersion();
    expect(store().currentVersion).toBe('1.4.0');
    shell.handle('shell:app.info', () => Promise.reject('gone'));
    await store().loadVersion();
    expect(store().currentVersion).toBe('1.4.0');
  });

  it('is "—" until known', () => {
    expect(store().currentVersion).toBe('—');
  });
});
