import { afterEach, expect, it } from 'vitest';
import { locale, osInfo, type OsInfo, type, version } from './os';
import { installTestShell, removeTestShell } from './testShell';

afterEach(removeTestShell);

const windows: OsInfo = {
  type: 'windows',
  family: 'windows',
  version: '10.0.22631',
  platform: 'win32',
  arch: 'x86_64',
  locale: 'ru-RU',
  exeExtension: '.exe',
};

it.each<[string, () => Promise<unknown>, OsInfo, unknown]>([
  ['osInfo', osInfo, windows, windows],
  ['type', type, windows, 'windows'],
  ['version', version, windows, '10.0.22631'],
  ['locale', locale, windows, 'ru-RU'],
  ['locale when the system has none', locale, { ...windows, locale: null }, null],
])('%s asks shell:os.info and picks its part', async (_name, call, reply, expected) => {
  const shell = installTestShell({ 'shell:os.info': () => reply });
  await expect(call()).resolves.toStrictEqual(expected);
  expect(shell.sent).toStrictEqual([['shell:os.info', {}]]);
});

it('passes the shell’s error text through', async () => {
  installTestShell({ 'shell:os.info': () => Promise.reject('unsupported') });
  await expect(type()).rejects.toBe('unsupported');
});
