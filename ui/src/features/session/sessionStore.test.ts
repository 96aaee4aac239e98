import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../../shared/api/apiError';
import { getTokens, loadTokens } from '../../shared/api/tokens';
import { HW_HASH, installTestService, type Reply, type TestService } from '../../shared/api/testService';
import { removeTestShell } from '../../shared/testShell';
import { OAUTH_STATE_KEY } from './oauthState';
import { PREFERENCES_DEBOUNCE_MS, useSessionStore } from './sessionStore';

const PAIR = { accessToken: 'acc-1', refreshToken: 'ref-1' };
const RENEWED = { accessToken: 'acc-2', refreshToken: 'ref-2' };
const USER = { id: 'u1', email: 'anna@example.com', emailVerifiedAt: null };
const PREFS = { language: 'ru' };
const UNAUTHORIZED: Reply = { status: 401, json: { code: 'unauthorized', message: 'Unauthorized' } };

// /v1/auth/me answers only to the access tokens listed.
const meFor =
  (...tokens: string[]) =>
  ({ headers }: { headers: Record<string, string> }): Reply =>
    tokens.some((t) => headers.authorization === `Bearer ${t}`)
      ? { json: { user: USER, preferences: PREFS } }
      : UNAUTHORIZED;

const initial = useSessionStore.getState();
const store = () => useSessionStore.getState();

beforeEach(() => {
  useSessionStore.setState(initial, true);
  localStorage.clear();
});
afterEach(removeTestShell);

describe('bootstrap', () => {
  it('asks /v1/auth/me without Authorization when nothing is stored, then shows sign-in', async () => {
    const service = installTestService({ routes: { 'GET /v1/auth/me': meFor(PAIR.accessToken) } });
    expect(store().status).toBe('loading');
    await store().bootstrap();
    expect(service.callsTo('GET /v1/auth/me')).toHaveLength(1);
    expect(service.callsTo('GET /v1/auth/me')[0]!.headers).toStrictEqual({ 'x-hw': HW_HASH });
    expect(store()).toMatchObject({ status: 'anon', user: null });
    expect(service.shell.argsOf('tokens_clear')).toHaveLength(1);
  });

  it('signs in with a valid stored pair and keeps the user and preferences', async () => {
    const service = installTestService({
      storedTokens: JSON.stringify(PAIR),
      routes: { 'GET /v1/auth/me': meFor(PAIR.accessToken) },
    });
    await store().bootstrap();
    expect(store()).toMatchObject({ status: 'authed', user: USER, preferences: PREFS });
    expect(service.callsTo('GET /v1/auth/me')[0]!.headers).toStrictEqual({
      authorization: 'Bearer acc-1',
      'x-hw': HW_HASH,
    });
  });

  it('renews an expired access token and lands signed in', async () => {
    const service = installTestService({
      storedTokens: JSON.stringify(PAIR),
      routes: {
        'GET /v1/auth/me': meFor(RENEWED.accessToken),
        'POST /v1/auth/refresh': ({ body }) =>
          (body as { refreshToken: string }).refreshToken === PAIR.refreshToken
            ? { json: RENEWED }
            : UNAUTHORIZED,
      },
    });
    await store().bootstrap();
    expect(store().status).toBe('authed');
    expect(service.callsTo('GET /v1/auth/me')).toHaveLength(2);
    expect(JSON.parse(service.storedTokens()!)).toStrictEqual(RENEWED);
  });

  it.each<[string, Partial<Record<string, () => Reply | Promise<Reply>>>]>([
    [
      'the refresh is rejected',
      { 'GET /v1/auth/me': () => UNAUTHORIZED, 'POST /v1/auth/refresh': () => UNAUTHORIZED },
    ],
    ['there is no network', { 'GET /v1/auth/me': () => Promise.reject('Network unreachable') }],
    ['the service fails', { 'GET /v1/auth/me': () => ({ status: 500, text: 'oops' }) }],
  ])('shows sign-in and forgets the stored pair when %s', async (_name, routes) => {
    const service = installTestService({ storedTokens: JSON.stringify(PAIR), routes: routes as never });
    await store().bootstrap();
    expect(store()).toMatchObject({ status: 'anon', user: null });
    expect(getTokens()).toBeNull();
    expect(service.storedTokens()).toBeNull();
  });
});

describe('loginWith and registerWith', () => {
  it.each([
    ['loginWith', '/v1/auth/login'],
    ['registerWith', '/v1/auth/register'],
  ] as const)('%s posts the device hash, stores the pair and signs in', async (operation, path) => {
    const service = installTestService({
      routes: {
        [`POST ${path}`]: () => ({ json: { ...PAIR, user: { email: 'x' } } }),
        'GET /v1/auth/me': meFor(PAIR.accessToken),
      },
    });
    useSessionStore.setState({ status: 'anon' });
    await store()[operation]('anna@example.com', 'секретный пароль');
    expect(service.callsTo(`POST ${path}`)).toStrictEqual([
      {
        method: 'POST',
        path,
        headers: { 'content-type': 'application/json' },
        body: { email: 'anna@example.com', password: 'секретный пароль', hwHash: HW_HASH },
      },
    ]);
    expect(JSON.parse(service.storedTokens()!)).toStrictEqual(PAIR);
    expect(store()).toMatchObject({ status: 'authed', user: USER, preferences: PREFS });
  });

  it('throws the service’s error and stays signed out', async () => {
    const service = installTestService({
      routes: { 'POST /v1/auth/login': () => ({ status: 401, json: { code: 'invalid_credentials' } }) },
    });
    useSessionStore.setState({ status: 'anon' });
    const error = await store()
      .loginWith('anna@example.com', 'wrong-password')
      .catch((e) => e);
    expect(error).toBeInstanceOf(ApiError);
    expect(error.code).toBe('invalid_credentials');
    expect(store().status).toBe('anon');
    expect(service.callsTo('POST /v1/auth/refresh')).toHaveLength(0);
    expect(service.storedTokens()).toBeNull();
  });
});

describe('completeOAuth', () => {
  const STATE = '0123456789abcdef0123456789abcdef';
  const link = { state: STATE, token: PAIR.accessToken, refresh: PAIR.refreshToken };

  function serviceForOAuth(): TestService {
    const service = installTestService({ routes: { 'GET /v1/auth/me': meFor(PAIR.accessToken) } });
    useSessionStore.setState({ status: 'anon', oauthError: 'старая ошибка' });
    return service;
  }

  it('stores the pair, loads the user and signs in', async () => {
    const service = serviceForOAuth();
    localStorage.setItem(OAUTH_STATE_KEY, STATE);
    await store().completeOAuth(link);
    expect(store()).toMatchObject({ status: 'authed', user: USER, oauthError: null });
    expect(JSON.parse(service.storedTokens()!)).toStrictEqual(PAIR);
    expect(localStorage.getItem(OAUTH_STATE_KEY)).toBeNull();
  });

  it.each([
    ['refresh', { ...link, refresh: undefined }],
    ['token', { ...link, token: '' }],
  ])('without %s refuses and keeps the stored state', async (_name, incomplete) => {
    const service = serviceForOAuth();
    localStorage.setItem(OAUTH_STATE_KEY, STATE);
    await store().completeOAuth(incomplete);
    expect(store()).toMatchObject({
      status: 'anon',
      oauthError: 'Не удалось войти через Google — попробуйте ещё раз',
    });
    expect(localStorage.getItem(OAUTH_STATE_KEY)).toBe(STATE);
    expect(service.calls).toHaveLength(0);
  });

  it('refuses a mismatched state, removes it, and the right link replayed later fails too', async () => {
    const service = serviceForOAuth();
    localStorage.setItem(OAUTH_STATE_KEY, STATE);
    await store().completeOAuth({ ...link, state: 'f'.repeat(32) });
    expect(store()).toMatchObject({
      status: 'anon',
      oauthError: 'Сессия входа устарела — попробуйте войти заново',
    });
    expect(localStorage.getItem(OAUTH_STATE_KEY)).toBeNull();
    useSessionStore.setState({ oauthError: null });
    await store().completeOAuth(link);
    expect(store()).toMatchObject({
      status: 'anon',
      oauthError: 'Сессия входа устарела — попробуйте войти заново',
    });
    expect(service.calls).toHaveLength(0);
    expect(service.storedTokens()).toBeNull();
  });

  it('reports a sign-in that cannot be finished', async () => {
    const service = serviceForOAuth();
    service.route('GET /v1/auth/me', () => ({ status: 500, text: '' }));
    localStorage.setItem(OAUTH_STATE_KEY, STATE);
    await store().completeOAuth(link);
    expect(store()).toMatchObject({
      status: 'anon',
      oauthError: 'Не удалось завершить вход — попробуйте ещё раз',
    });
  });
});

describe('logout and deleteAccount', () => {
  async function signedIn(routes: Record<string, () => Reply | Promise<Reply>>, commands = {}) {
    const service = installTestService({ storedTokens: JSON.stringify(PAIR), routes, commands });
    await loadTokens();
    useSessionStore.setState({ status: 'authed', user: USER, preferences: PREFS });
    return service;
  }

  it.each<[string, () => Reply | Promise<Reply>]>([
    ['accepted', () => ({ status: 204 })],
    ['refused', () => ({ status: 500, text: '' })],
    ['unreachable', () => Promise.reject('offline')],
  ])('logout signs out locally when the call is %s', async (_name, reply) => {
    const service = await signedIn({ 'POST /v1/auth/logout': reply });
    await store().logout();
    expect(service.callsTo('POST /v1/auth/logout')[0]!.headers.authorization).toBe('Bearer acc-1');
    expect(store()).toMatchObject({ status: 'anon', user: null, preferences: null });
    expect(service.storedTokens()).toBeNull();
    expect(service.shell.argsOf('clear_audio')).toHaveLength(0);
  });

  it.each<[string, () => Reply | Promise<Reply>, () => unknown]>([
    ['both succeed', () => ({ status: 204 }), () => null],
    ['the service refuses', () => ({ status: 500, text: '' }), () => null],
    ['nothing works', () => Promise.reject('offline'), () => Promise.reject('folder locked')],
  ])('deleteAccount clears the tokens and the local audio when %s', async (_name, reply, clearAudio) => {
    const service = await signedIn({ 'POST /v1/auth/delete-account': reply }, { clear_audio: clearAudio });
    await store().deleteAccount();
    expect(service.callsTo('POST /v1/auth/delete-account').map((c) => c.headers.authorization)).toStrictEqual(
      ['Bearer acc-1'],
    );
    expect(service.shell.argsOf('tokens_clear')).toHaveLength(1);
    expect(service.shell.argsOf('clear_audio')).toHaveLength(1);
    expect(getTokens()).toBeNull();
    expect(store()).toMatchObject({ status: 'anon', user: null, preferences: null });
  });
});

describe('patchPreferences', () => {
  const PATCH = 'PATCH /v1/me/preferences';

  async function signedIn(patchReply: () => Reply | Promise<Reply> = () => ({ status: 204 })) {
    const service = installTestService({
      storedTokens: JSON.stringify(PAIR),
      routes: { [PATCH]: patchReply, 'POST /v1/auth/logout': () => ({ status: 204 }) },
    });
    await loadTokens();
    useSessionStore.setState({ status: 'authed', user: USER, preferences: null });
    return service;
  }

  // Only the timers move by hand; the requests still run on promises.
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] }));
  afterEach(() => vi.useRealTimers());

  it('shows every change at once and sends the changes of one burst as one request', async () => {
    const service = await signedIn();
    store().patchPreferences({ transcribeLanguage: 'en' });
    // Without preferences from the service the change is laid over the defaults.
    expect(store().preferences).toStrictEqual({
      transcribeLanguage: 'en',
      cleanupEnabled: true,
      devModeEnabled: false,
      meetingStorageMode: 'LOCAL',
    });
    await vi.advanceTimersByTimeAsync(PREFERENCES_DEBOUNCE_MS - 100);
    store().patchPreferences({ cleanupEnabled: false });
    store().patchPreferences({ transcribeLanguage: 'ru' });
    expect(store().preferences).toMatchObject({ transcribeLanguage: 'ru', cleanupEnabled: false });

    // The wait starts again with every change.
    await vi.advanceTimersByTimeAsync(PREFERENCES_DEBOUNCE_MS - 1);
    expect(service.callsTo(PATCH)).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(service.callsTo(PATCH)).toStrictEqual([
      expect.objectContaining({
        body: { transcribeLanguage: 'ru', cleanupEnabled: false },
        headers: expect.objectContaining({ authorization: 'Bearer acc-1' }),
      }),
    ]);
  });

  it.each<[string, () => Reply | Promise<Reply>]>([
    ['refused', () => ({ status: 500, text: '' })],
    ['unreachable', () => Promise.reject('offline')],
  ])(
    'drops a request that is %s: no retry, the value stays, the next burst sends only itself',
    async (_, reply) => {
      const service = await signedIn(reply);
      useSessionStore.setState({ preferences: { meetingStorageMode: 'LOCAL', sttModel: 'v2' } });
      store().patchPreferences({ meetingStorageMode: 'BOTH' });
      await vi.advanceTimersByTimeAsync(PREFERENCES_DEBOUNCE_MS * 4);
      expect(service.callsTo(PATCH)).toHaveLength(1);
      // Fields the page does not know are kept as the service sent them.
      expect(store().preferences).toStrictEqual({ meetingStorageMode: 'BOTH', sttModel: 'v2' });

      store().patchPreferences({ devModeEnabled: true });
      await vi.advanceTimersByTimeAsync(PREFERENCES_DEBOUNCE_MS);
      expect(service.callsTo(PATCH).map((call) => call.body)).toStrictEqual([
        { meetingStorageMode: 'BOTH' },
        { devModeEnabled: true },
      ]);
    },
  );

  it('keeps a change not sent yet over a profile loaded meanwhile', async () => {
    const service = await signedIn();
    service.route('GET /v1/auth/me', () => ({ json: { user: USER, preferences: { cleanupEnabled: true } } }));
    store().patchPreferences({ cleanupEnabled: false });
    await store().refreshMe();
    expect(store().preferences).toMatchObject({ cleanupEnabled: false });
    await vi.advanceTimersByTimeAsync(PREFERENCES_DEBOUNCE_MS);
    expect(service.callsTo(PATCH).map((call) => call.body)).toStrictEqual([{ cleanupEnabled: false }]);
  });

  it('sends a change still waiting before signing out, under the account it was made in', async () => {
    const service = await signedIn();
    store().patchPreferences({ transcribeLanguage: 'en' });
    await store().logout();
    expect(service.calls.map((call) => `${call.method} ${call.path}`)).toStrictEqual([
      PATCH,
      'POST /v1/auth/logout',
    ]);
    expect(service.callsTo(PATCH)[0]!.headers.authorization).toBe('Bearer acc-1');
    await vi.advanceTimersByTimeAsync(PREFERENCES_DEBOUNCE_MS);
    expect(service.callsTo(PATCH)).toHaveLength(1);
  });
});
