import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { installTestShell, removeTestShell } from '../testShell';

// A fresh module per test: the shell's answer is kept for the module's life.
let config: typeof import('./config');
beforeEach(async () => {
  vi.resetModules();
  config = await import('./config');
});
afterEach(() => {
  removeTestShell();
  vi.unstubAllEnvs();
});

const info = (apiOrigin: string, siteOrigin: string) => ({
  name: 'Vocadra',
  version: '1',
  identifier: 'ru.vocadra.app',
  shellVersion: '1',
  apiOrigin,
  siteOrigin,
});

it('inside the shell asks for the origins once, without trailing slashes', async () => {
  const shell = installTestShell({ 'shell:app.info': () => info('https://api.test/', 'https://site.test') });
  await expect(config.serviceBases()).resolves.toStrictEqual({
    apiBase: 'https://api.test',
    siteBase: 'https://site.test',
  });
  await expect(config.apiBase()).resolves.toBe('https://api.test');
  await expect(config.siteBase()).resolves.toBe('https://site.test');
  expect(shell.argsOf('shell:app.info')).toHaveLength(1);
});

it('asks the shell again when it could not answer', async () => {
  const answers = [() => Promise.reject('not ready'), () => info('https://a.test', 'https://s.test')];
  const shell = installTestShell({ 'shell:app.info': () => answers.shift()!() });
  await expect(config.apiBase()).rejects.toBe('not ready');
  await expect(config.apiBase()).resolves.toBe('https://a.test');
  expect(shell.argsOf('shell:app.info')).toHaveLength(2);
});

it('outside the shell uses the build environment, else the local service', async () => {
  vi.stubEnv('VITE_API_ORIGIN', '');
  vi.stubEnv('VITE_SITE_ORIGIN', '');
  await expect(config.serviceBases()).resolves.toStrictEqual({
    apiBase: 'http://127.0.0.1:8787',
    siteBase: 'http://127.0.0.1:8787',
  });
  vi.stubEnv('VITE_API_ORIGIN', 'http://localhost:9000/');
  vi.stubEnv('VITE_SITE_ORIGIN', 'http://localhost:3000');
  await expect(config.serviceBases()).resolves.toStrictEqual({
    apiBase: 'http://localhost:9000',
    siteBase: 'http://localhost:3000',
  });
});
