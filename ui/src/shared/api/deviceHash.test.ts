import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { installTestShell, removeTestShell } from '../testShell';

// A fresh module per test: the hash is kept for the module's life.
let deviceHash: typeof import('./deviceHash').deviceHash;
beforeEach(async () => {
  vi.resetModules();
  ({ deviceHash } = await import('./deviceHash'));
});
afterEach(removeTestShell);

it('asks the backend once and keeps the answer', async () => {
  const shell = installTestShell({ get_hw_hash: () => 'f'.repeat(64) });
  await expect(deviceHash()).resolves.toBe('f'.repeat(64));
  await expect(deviceHash()).resolves.toBe('f'.repeat(64));
  expect(shell.argsOf('get_hw_hash')).toHaveLength(1);
});

it('asks again after a failure', async () => {
  const answers: (() => unknown)[] = [() => Promise.reject('bridge busy'), () => 'c'.repeat(64)];
  const shell = installTestShell({ get_hw_hash: () => answers.shift()!() });
  await expect(deviceHash()).rejects.toBe('bridge busy');
  await expect(deviceHash()).resolves.toBe('c'.repeat(64));
  await expect(deviceHash()).resolves.toBe('c'.repeat(64));
  expect(shell.argsOf('get_hw_hash')).toHaveLength(2);
});

it('uses the backend’s own no-identifier text outside the shell', async () => {
  await expect(deviceHash()).resolves.toBe('machine_guid_unavailable');
});
