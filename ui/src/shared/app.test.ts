import { afterEach, expect, it } from 'vitest';
import { appInfo, getIdentifier, getName, getServiceOrigins, getVersion } from './app';
import { installTestShell, removeTestShell } from './testShell';

afterEach(removeTestShell);

// Every field distinct, so handing back the wrong one shows.
const info = {
  name: 'Vocadra',
  version: '1.4.0',
  identifier: 'app.vocadra.desktop',
  shellVersion: '1.4.0-shell.2',
  apiOrigin: 'https://api.dev.test:8443',
  siteOrigin: 'https://site.dev.test',
};

it.each<[string, () => Promise<unknown>, unknown]>([
  ['appInfo', appInfo, info],
  ['getName', getName, 'Vocadra'],
  ['getVersion', getVersion, '1.4.0'],
  ['getIdentifier', getIdentifier, 'app.vocadra.desktop'],
  [
    'getServiceOrigins',
    getServiceOrigins,
    { apiOrigin: 'https://api.dev.test:8443', siteOrigin: 'https://site.dev.test' },
  ],
])('%s asks shell:app.info and picks its part', async (_name, call, expected) => {
  const shell = installTestShell({ 'shell:app.info': () => info });
  await expect(call()).resolves.toStrictEqual(expected);
  expect(shell.sent).toStrictEqual([['shell:app.info', {}]]);
});

it('passes the shell’s error text through', async () => {
  installTestShell({ 'shell:app.info': () => Promise.reject('shutting_down') });
  await expect(getServiceOrigins()).rejects.toBe('shutting_down');
});
