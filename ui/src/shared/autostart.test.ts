import { afterEach, expect, it } from 'vitest';
import { disable, enable, isEnabled } from './autostart';
import { installTestShell, removeTestShell } from './testShell';

afterEach(removeTestShell);

it('enables, disables and reports through the shell', async () => {
  let on = false;
  const shell = installTestShell({
    'shell:autostart.is_enabled': () => on,
    'shell:autostart.enable': () => {
      on = true;
      return null;
    },
    'shell:autostart.disable': () => {
      on = false;
      return null;
    },
  });
  expect(await isEnabled()).toBe(false);
  await enable();
  expect(await isEnabled()).toBe(true);
  await disable();
  expect(await isEnabled()).toBe(false);
  expect(shell.sent.map(([cmd]) => cmd)).toStrictEqual([
    'shell:autostart.is_enabled',
    'shell:autostart.enable',
    'shell:autostart.is_enabled',
    'shell:autostart.disable',
    'shell:autostart.is_enabled',
  ]);
  expect(shell.sent.every(([, args]) => Object.keys(args).length === 0)).toBe(true);
});

it('passes the shell’s error text through', async () => {
  installTestShell({ 'shell:autostart.enable': () => Promise.reject('io: read-only file system') });
  await expect(enable()).rejects.toBe('io: read-only file system');
});
