import { afterEach, expect, it } from 'vitest';
import { exit, restart } from './process';
import { installTestShell, removeTestShell } from './testShell';

afterEach(removeTestShell);

it.each<[string, () => Promise<void>, string, object]>([
  ['exit() with no code', () => exit(), 'shell:process.exit', { code: 0 }],
  ['exit(3)', () => exit(3), 'shell:process.exit', { code: 3 }],
  ['restart()', () => restart(), 'shell:process.restart', {}],
])('%s sends %s', async (_name, call, cmd, args) => {
  const shell = installTestShell({ [cmd]: () => null });
  await call();
  expect(shell.sent).toStrictEqual([[cmd, args]]);
});

it('passes the shell’s error text through', async () => {
  installTestShell({ 'shell:process.restart': () => Promise.reject('update_in_progress') });
  await expect(restart()).rejects.toBe('update_in_progress');
});
