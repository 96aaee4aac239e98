import { afterEach, expect, it, vi } from 'vitest';
import { installTestShell, removeTestShell } from '../testShell';
import { send, setTransport } from './transport';

afterEach(() => {
  removeTestShell();
  setTransport(null);
  vi.unstubAllGlobals();
});

const init = () => ({ method: 'POST', headers: new Headers({ 'X-A': '1' }), body: '{}' });

it('goes through the shell’s HTTP facility inside the shell', async () => {
  const fetch = vi.fn();
  vi.stubGlobal('fetch', fetch);
  const shell = installTestShell({
    'shell:http.send': () => ({
      id: 1,
      status: 204,
      statusText: '',
      url: 'https://a.test/v1/x',
      headers: [],
    }),
    'shell:http.cancel': () => null,
  });
  const response = await send('https://a.test/v1/x', init());
  expect(response.status).toBe(204);
  expect(shell.argsOf('shell:http.send')).toStrictEqual([
    { url: 'https://a.test/v1/x', method: 'POST', headers: [['x-a', '1']], body: btoa('{}') },
  ]);
  expect(fetch).not.toHaveBeenCalled();
});

it('uses the page’s fetch outside the shell', async () => {
  const fetch = vi.fn(async () => new Response(null, { status: 204 }));
  vi.stubGlobal('fetch', fetch);
  const request = init();
  await send('https://a.test/v1/x', request);
  expect(fetch).toHaveBeenCalledWith('https://a.test/v1/x', request);
});

it('can be replaced and restored', async () => {
  const fake = vi.fn(async () => new Response('{"ok":1}'));
  const fetch = vi.fn(async () => new Response(null, { status: 204 }));
  vi.stubGlobal('fetch', fetch);
  setTransport(fake);
  await expect((await send('https://a.test/', init())).json()).resolves.toStrictEqual({ ok: 1 });
  setTransport(null);
  await send('https://a.test/', init());
  expect(fake).toHaveBeenCalledTimes(1);
  expect(fetch).toHaveBeenCalledTimes(1);
});
