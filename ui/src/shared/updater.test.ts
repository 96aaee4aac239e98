import { afterEach, describe, expect, it, vi } from 'vitest';
import { NOT_IN_SHELL } from './bridge';
import { check, type DownloadEvent, Update } from './updater';
import { deferred, installTestShell, removeTestShell } from './testShell';

afterEach(removeTestShell);

const meta = {
  version: '1.5.0',
  currentVersion: '1.4.0',
  notes: 'Faster start',
  pubDate: '2025-03-01T10:00:00Z',
  url: 'https://updates.example.test/1.5.0/setup.exe',
};

describe('check', () => {
  it('returns an Update carrying the shell’s fields', async () => {
    const shell = installTestShell({ 'shell:updater.check': () => meta });
    const update = await check();
    expect(update).toBeInstanceOf(Update);
    expect({ ...update }).toStrictEqual(meta);
    expect(shell.sent).toStrictEqual([['shell:updater.check', {}]]);
  });

  it('returns null when there is nothing newer', async () => {
    installTestShell({ 'shell:updater.check': () => null });
    await expect(check()).resolves.toBeNull();
  });

  it.each([
    [
      'the shell’s error text',
      'signature_invalid',
      () => installTestShell({ 'shell:updater.check': () => Promise.reject('signature_invalid') }),
    ],
    ['not_in_shell outside the shell', NOT_IN_SHELL, () => undefined],
  ])('rejects with %s', async (_name, error, setup) => {
    setup();
    await expect(check()).rejects.toBe(error);
  });
});

const progress: DownloadEvent[] = [
  { event: 'Started', contentLength: 3000 },
  { event: 'Progress', chunkLength: 1000 },
  { event: 'Progress', chunkLength: 2000 },
  { event: 'Finished' },
];

describe.each([
  ['download', 'shell:updater.download'],
  ['downloadAndInstall', 'shell:updater.download_and_install'],
] as const)('%s', (method, cmd) => {
  // The shell broadcasts progress while the command is pending, then answers it.
  function downloadingShell(outcome: () => unknown) {
    const shell = installTestShell({
      [cmd]: () => {
        for (const payload of progress) shell.emit('updater:progress', payload);
        return outcome();
      },
    });
    return shell;
  }

  it('forwards progress in order and stops listening when done', async () => {
    const shell = downloadingShell(() => null);
    const events: DownloadEvent[] = [];
    await new Update(meta)[method]((e) => events.push(e));
    expect(events).toStrictEqual(progress);
    expect(shell.sent).toStrictEqual([[cmd, {}]]);
    expect(shell.listenerCount('updater:progress')).toBe(0);
  });

  it('stops listening after a failure and passes the error text through', async () => {
    const shell = downloadingShell(() => Promise.reject('download_failed: 503'));
    const onEvent = vi.fn();
    await expect(new Update(meta)[method](onEvent)).rejects.toBe('download_failed: 503');
    expect(onEvent).toHaveBeenCalledTimes(progress.length);
    expect(shell.listenerCount('updater:progress')).toBe(0);
  });

  it('hears nothing broadcast after the call has finished', async () => {
    const shell = downloadingShell(() => null);
    const onEvent = vi.fn();
    await new Update(meta)[method](onEvent);
    shell.emit('updater:progress', { event: 'Started', contentLength: 1 });
    expect(onEvent).toHaveBeenCalledTimes(progress.length);
  });

  it('listens while the command is pending and works without a callback', async () => {
    const answer = deferred<null>();
    const shell = installTestShell({ [cmd]: () => answer.promise });
    const onEvent = vi.fn();
    const running = new Update(meta)[method](onEvent);
    expect(shell.listenerCount('updater:progress')).toBe(1);
    answer.resolve(null);
    await running;
    expect(shell.listenerCount('updater:progress')).toBe(0);

    shell.handle(cmd, () => null);
    await expect(new Update(meta)[method]()).resolves.toBeUndefined();
  });
});

describe('install', () => {
  it('sends shell:updater.install and passes its error through', async () => {
    const shell = installTestShell({ 'shell:updater.install': () => Promise.reject('nothing_downloaded') });
    await expect(new Update(meta).install()).rejects.toBe('nothing_downloaded');
    expect(shell.sent).toStrictEqual([['shell:updater.install', {}]]);
  });
});
