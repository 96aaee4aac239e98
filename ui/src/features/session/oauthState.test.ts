import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { API_ORIGIN, HW_HASH, installTestService, SITE_ORIGIN } from '../../shared/api/testService';
import { removeTestShell } from '../../shared/testShell';
import {
  newPendingState,
  OAUTH_STATE_KEY,
  openWebSignIn,
  startGoogleSignIn,
  takePendingState,
} from './oauthState';

beforeEach(() => localStorage.clear());
afterEach(() => {
  removeTestShell();
  vi.unstubAllEnvs();
});

describe('pending state', () => {
  it('is 32 lowercase hex characters from 16 random bytes, and a new one replaces the old', () => {
    const random = vi.spyOn(crypto, 'getRandomValues');
    const first = newPendingState();
    expect(first).toMatch(/^[0-9a-f]{32}$/);
    expect(random).toHaveBeenCalledTimes(1);
    expect((random.mock.calls[0]![0] as Uint8Array).length).toBe(16);
    const second = newPendingState();
    expect(second).not.toBe(first);
    expect(localStorage.getItem(OAUTH_STATE_KEY)).toBe(second);
  });

  it('writes each byte as two digits', () => {
    vi.spyOn(crypto, 'getRandomValues').mockImplementation((array) => {
      (array as Uint8Array).set([0, 1, 15, 16, 171, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9]);
      return array;
    });
    expect(newPendingState()).toBe('00010f10abff00000000000000000009');
  });

  it('can be taken once', () => {
    const state = newPendingState();
    expect(takePendingState()).toBe(state);
    expect(takePendingState()).toBeNull();
  });
});

describe('opening the browser', () => {
  it('starts Google sign-in at the API with state, device hash and the return link', async () => {
    const service = installTestService({ commands: { 'shell:opener.open_url': () => null } });
    await startGoogleSignIn();
    const state = localStorage.getItem(OAUTH_STATE_KEY);
    expect(state).toMatch(/^[0-9a-f]{32}$/);
    expect(service.shell.argsOf('shell:opener.open_url')).toStrictEqual([
      {
        url: `${API_ORIGIN}/v1/auth/google/start?state=${state}&hw=${HW_HASH}&next=vocadra%3A%2F%2Fauth`,
      },
    ]);
  });

  it.each<[string, string | undefined, string]>([
    ['without a view', undefined, ''],
    ['on the password reset', 'reset', '&view=reset'],
  ])('opens the web sign-in page %s', async (_name, view, tail) => {
    const service = installTestService({ commands: { 'shell:opener.open_url': () => null } });
    await openWebSignIn(view);
    const state = localStorage.getItem(OAUTH_STATE_KEY);
    expect(service.shell.argsOf('shell:opener.open_url')).toStrictEqual([
      { url: `${SITE_ORIGIN}/auth?source=app&state=${state}${tail}` },
    ]);
  });

  it('uses a new window outside the shell', async () => {
    vi.stubEnv('VITE_SITE_ORIGIN', 'http://localhost:5174');
    const open = vi.spyOn(window, 'open').mockImplementation(() => null);
    await openWebSignIn();
    const state = localStorage.getItem(OAUTH_STATE_KEY);
    expect(open).toHaveBeenCalledWith(
      `http://localhost:5174/auth?source=app&state=${state}`,
      '_blank',
      'noopener',
    );
  });
});
