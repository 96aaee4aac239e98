import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deepLinkHost, dispatchDeepLink, installDeepLinks, resetDeepLinksForTest } from './deepLinks';
import { deferred, installTestShell, removeTestShell } from '../../shared/testShell';

function handlers() {
  return { auth: vi.fn(), asana: vi.fn(), googleDrive: vi.fn() };
}

beforeEach(resetDeepLinksForTest);
afterEach(removeTestShell);

describe('dispatchDeepLink', () => {
  it.each([
    ['vocadra://auth?state=abc&token=t1&refresh=r1', 'auth', { state: 'abc', token: 't1', refresh: 'r1' }],
    ['vocadra://auth?state=abc&token=t1', 'auth', { state: 'abc', token: 't1', refresh: '' }],
    ['vocadra://asana-connected?state=s2&link=L%20ok', 'asana', { state: 's2', link: 'L ok' }],
    ['vocadra://google-drive-connected?link=d&state=s3', 'googleDrive', { state: 's3', link: 'd' }],
  ] as const)('routes %s to %s', (address, handler, params) => {
    const h = handlers();
    dispatchDeepLink(address, h);
    expect(h[handler]).toHaveBeenCalledExactlyOnceWith(params);
    const others = Object.entries(h).filter(([name]) => name !== handler);
    for (const [, fn] of others) expect(fn).not.toHaveBeenCalled();
  });

  it.each([
    ['another scheme', 'https://auth?state=a&token=t&refresh=r'],
    ['a lookalike scheme', 'vocadrax://auth?state=a&token=t&refresh=r'],
    ['an unknown host', 'vocadra://open?state=a'],
    ['no host', 'vocadra:auth?state=a&token=t&refresh=r'],
    ['text that is no address', 'not a url at all'],
  ])('ignores %s', (_name, address) => {
    const h = handlers();
    dispatchDeepLink(address, h);
    expect([h.auth, h.asana, h.googleDrive].flatMap((fn) => fn.mock.calls)).toStrictEqual([]);
  });
});

describe('deepLinkHost', () => {
  it.each([
    // How current engines parse an address of an unknown scheme, and how the shell's older engine does.
    [{ host: 'auth', pathname: '' }, 'auth'],
    [{ host: '', pathname: '//auth' }, 'auth'],
    [{ host: '', pathname: '//google-drive-connected/extra' }, 'google-drive-connected'],
    [{ host: '', pathname: '/auth' }, ''],
    [{ host: '', pathname: '' }, ''],
  ])('%o has the host %s', (url, host) => {
    expect(deepLinkHost(url)).toBe(host);
  });
});

describe('installDeepLinks', () => {
  const A = 'vocadra://auth?state=1&token=t&refresh=r';
  const B = 'vocadra://asana-connected?state=2&link=x';

  it('handles start-up addresses and arriving ones alike, until removed', async () => {
    const shell = installTestShell({ 'shell:deep_link.current': () => [A, 'mailto:x@y.z'] });
    const h = handlers();
    const remove = installDeepLinks(h);
    await vi.waitFor(() => expect(h.auth).toHaveBeenCalledTimes(1));
    shell.emit('deep-link-received', A);
    shell.emit('deep-link-received', B);
    expect(h.auth.mock.calls).toStrictEqual([
      [{ state: '1', token: 't', refresh: 'r' }],
      [{ state: '1', token: 't', refresh: 'r' }],
    ]);
    expect(h.asana).toHaveBeenCalledExactlyOnceWith({ state: '2', link: 'x' });

    remove();
    shell.emit('deep-link-received', B);
    expect(h.asana).toHaveBeenCalledTimes(1);
  });

  it('reads the start-up addresses once per page life, and a remount still receives them', async () => {
    const answer = deferred<string[]>();
    const shell = installTestShell({ 'shell:deep_link.current': () => answer.promise });
    const first = handlers();
    installDeepLinks(first)();
    const second = handlers();
    installDeepLinks(second);
    answer.resolve([A]);
    await vi.waitFor(() => expect(second.auth).toHaveBeenCalledTimes(1));
    expect(first.auth).not.toHaveBeenCalled();
    expect(shell.argsOf('shell:deep_link.current')).toHaveLength(1);
  });

  it('still listens for arriving addresses when the start-up ones cannot be read', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const shell = installTestShell({
      'shell:deep_link.current': () => {
        throw 'deep links unavailable';
      },
    });
    const h = handlers();
    installDeepLinks(h);
    await vi.waitFor(() => expect(error).toHaveBeenCalled());
    shell.emit('deep-link-received', A);
    expect(h.auth).toHaveBeenCalledTimes(1);
  });

  it('does nothing outside the shell', () => {
    const h = handlers();
    installDeepLinks(h)();
    expect(h.auth).not.toHaveBeenCalled();
  });
});
