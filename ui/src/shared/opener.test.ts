import { afterEach, expect, it } from 'vitest';
import { openUrl, revealItemInDir } from './opener';
import { installTestShell, removeTestShell } from './testShell';

afterEach(removeTestShell);

it.each<[string, () => Promise<void>, string, object]>([
  [
    'openUrl(string)',
    () => openUrl('https://site.example.test/help'),
    'shell:opener.open_url',
    { url: 'https://site.example.test/help' },
  ],
  [
    'openUrl(URL)',
    () => openUrl(new URL('https://site.example.test/a b')),
    'shell:opener.open_url',
    { url: 'https://site.example.test/a%20b' },
  ],
  [
    'revealItemInDir',
    () => revealItemInDir('/home/u/Записи/meeting.txt'),
    'shell:opener.reveal',
    { path: '/home/u/Записи/meeting.txt' },
  ],
])('%s sends %s', async (_name, call, cmd, args) => {
  const shell = installTestShell({ [cmd]: () => null });
  await call();
  expect(shell.sent).toStrictEqual([[cmd, args]]);
});

it('passes the shell’s refusal through as text', async () => {
  installTestShell({ 'shell:opener.open_url': () => Promise.reject('scheme_not_allowed: file') });
  await expect(openUrl('file:///etc/passwd')).rejects.toBe('scheme_not_allowed: file');
});
