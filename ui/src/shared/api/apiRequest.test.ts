import { afterEach, describe, expect, it } from 'vitest';
import { removeTestShell, deferred } from '../testShell';
import { ApiError } from './apiError';
import { apiRequest, apiStreamRequest, refreshSession } from './apiRequest';
import { installTestService, HW_HASH, settle, type Reply, type TestService } from './testService';
import { getTokens, loadTokens } from './tokens';

const OLD = { accessToken: 'old-access', refreshToken: 'old-refresh' };
const NEW = { accessToken: 'new-access', refreshToken: 'new-refresh' };
const UNAUTHORIZED: Reply = { status: 401, json: { code: 'unauthorized', message: 'Сессия истекла' } };

// A protected resource that only the renewed access token opens.
const protectedRoute = ({ headers }: { headers: Record<string, string> }): Reply =>
  headers.authorization === `Bearer ${NEW.accessToken}` ? { json: { ok: true } } : UNAUTHORIZED;

async function serviceWithPair(pair: object | null = OLD): Promise<TestService> {
  const service = installTestService({ storedTokens: pair ? JSON.stringify(pair) : null });
  await loadTokens();
  return service;
}

afterEach(removeTestShell);

describe('request shape', () => {
  it('sends method, JSON body, the bearer token and X-Hw; its own headers win over the caller’s', async () => {
    const service = await serviceWithPair();
    service.route('POST /v1/things', () => ({ status: 201, json: { id: 'n1' } }));
    const result = await apiRequest('/v1/things', {
      method: 'POST',
      json: { title: 'Заметка' },
      hw: true,
      headers: { 'Content-Type': 'text/plain', Authorization: 'Bearer forged', 'X-Trace': 't1' },
    });
    expect(result).toStrictEqual({ id: 'n1' });
    expect(service.calls).toStrictEqual([
      {
        method: 'POST',
        path: '/v1/things',
        headers: {
          'content-type': 'application/json',
          authorization: 'Bearer old-access',
          'x-hw': HW_HASH,
          'x-trace': 't1',
        },
        body: { title: 'Заметка' },
      },
    ]);
  });

  it('defaults to GET with no body, no X-Hw, and no Authorization while signed out', async () => {
    const service = await serviceWithPair(null);
    service.route('GET /v1/releases', () => ({ json: [] }));
    await apiRequest('/v1/releases');
    expect(service.calls).toStrictEqual([
      { method: 'GET', path: '/v1/releases', headers: {}, body: undefined },
    ]);
  });

  it('with auth false sends no Authorization and throws a 401 at once, without a refresh', async () => {
    const service = await serviceWithPair();
    service.route('POST /v1/auth/login', () => ({
      status: 401,
      json: { code: 'invalid_credentials', message: 'Wrong password' },
    }));
    service.route('POST /v1/auth/refresh', () => ({ json: NEW }));
    const error = await apiRequest('/v1/auth/login', { method: 'POST', auth: false, json: {} }).catch(
      (e) => e,
    );
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject({ code: 'invalid_credentials', statusCode: 401 });
    expect(service.callsTo('POST /v1/auth/login')[0]!.headers.authorization).toBeUndefined();
    expect(service.callsTo('POST /v1/auth/refresh')).toHaveLength(0);
    expect(getTokens()).toStrictEqual(OLD);
  });
});

describe('answers', () => {
  it('returns nothing for 204 and the parsed body otherwise', async () => {
    const service = await serviceWithPair();
    service.route('DELETE /v1/notes/1', () => ({ status: 204 }));
    service.route('GET /v1/notes/1', () => ({ json: { text: 'привет' } }));
    await expect(apiRequest('/v1/notes/1', { method: 'DELETE' })).resolves.toBeUndefined();
    await expect(apiRequest('/v1/notes/1')).resolves.toStrictEqual({ text: 'привет' });
  });

  it.each<[string, Reply, Partial<ApiError>]>([
    [
      'a 500 with an HTML body',
      { status: 500, text: '<html><body>Bad gateway</body></html>' },
      { code: 'http_500', message: 'Ошибка сети (500)', statusCode: 500, details: undefined },
    ],
    [
      'a body with only a message',
      { status: 422, json: { message: 'Слишком длинный текст' } },
      { code: 'http_422', message: 'Слишком длинный текст', statusCode: 422 },
    ],
    [
      'a body with only a code',
      { status: 409, json: { code: 'profile_name_taken' } },
      { code: 'profile_name_taken', message: 'Ошибка сети (409)', statusCode: 409 },
    ],
    [
      'a full body with details',
      { status: 400, json: { code: 'invalid_input', message: 'Bad', details: { field: ['email'] } } },
      { code: 'invalid_input', message: 'Bad', statusCode: 400, details: { field: ['email'] } },
    ],
  ])('turns %s into an ApiError', async (_name, reply, expected) => {
    const service = await serviceWithPair();
    service.route('GET /v1/x', () => reply);
    const error: unknown = await apiRequest('/v1/x').catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ApiError);
    const { code, message, statusCode, details } = error as ApiError;
    expect({ code, message, statusCode, details }).toStrictEqual({ details: undefined, ...expected });
  });

  it('lets a request that got no answer fail with the transport’s own error', async () => {
    const service = await serviceWithPair();
    service.route('GET /v1/x', () => Promise.reject('Host api.vocadra.test not found'));
    await expect(apiRequest('/v1/x')).rejects.toBe('Host api.vocadra.test not found');
  });
});

describe('expired access token', () => {
  it('refreshes once, stores the new pair with the backend and retries with it', async () => {
    const service = await serviceWithPair();
    service.route('GET /v1/x', protectedRoute);
    service.route('POST /v1/auth/refresh', () => ({ json: { ...NEW, expiresIn: 900 } }));
    await expect(apiRequest('/v1/x')).resolves.toStrictEqual({ ok: true });
    expect(service.callsTo('POST /v1/auth/refresh')).toStrictEqual([
      {
        method: 'POST',
        path: '/v1/auth/refresh',
        headers: { 'content-type': 'application/json' },
        body: { refreshToken: 'old-refresh' },
      },
    ]);
    expect(getTokens()).toStrictEqual(NEW);
    expect(JSON.parse(service.storedTokens()!)).toStrictEqual(NEW);
  });

  it('does not retry a second 401', async () => {
    const service = await serviceWithPair();
    service.route('GET /v1/x', () => UNAUTHORIZED);
    service.route('POST /v1/auth/refresh', () => ({ json: NEW }));
    await expect(apiRequest('/v1/x')).rejects.toMatchObject({ code: 'unauthorized', statusCode: 401 });
    expect(service.callsTo('GET /v1/x').map((c) => c.headers.authorization)).toStrictEqual([
      'Bearer old-access',
      'Bearer new-access',
    ]);
    expect(service.callsTo('POST /v1/auth/refresh')).toHaveLength(1);
  });

  // The refresh is held until every request has met its 401, so all ten are waiting on it.
  async function tenAtOnce(refreshReply: Reply) {
    const service = await serviceWithPair();
    const gate = deferred<Reply>();
    service.route('GET /v1/x', protectedRoute);
    service.route('POST /v1/auth/refresh', () => gate.promise);
    const results = Array.from({ length: 10 }, () =>
      apiRequest('/v1/x').then(
        (value) => ({ value }),
        (error: unknown) => ({ error }),
      ),
    );
    await settle();
    expect(service.callsTo('GET /v1/x')).toHaveLength(10);
    gate.resolve(refreshReply);
    return { service, outcomes: await Promise.all(results) };
  }

  it('shares one refresh between ten requests and retries each of them once', async () => {
    const { service, outcomes } = await tenAtOnce({ json: NEW });
    expect(service.callsTo('POST /v1/auth/refresh')).toHaveLength(1);
    expect(outcomes).toStrictEqual(Array(10).fill({ value: { ok: true } }));
    const tokensSent = service.callsTo('GET /v1/x').map((c) => c.headers.authorization);
    expect(tokensSent).toStrictEqual([
      ...Array(10).fill('Bearer old-access'),
      ...Array(10).fill('Bearer new-access'),
    ]);
  });

  it('after a rejected refresh clears the pair and fails all ten with the service’s 401', async () => {
    const { service, outcomes } = await tenAtOnce({ status: 401, json: { code: 'invalid_refresh' } });
    expect(service.callsTo('POST /v1/auth/refresh')).toHaveLength(1);
    expect(service.callsTo('GET /v1/x')).toHaveLength(10);
    for (const outcome of outcomes) {
      expect(outcome).toHaveProperty('error');
      const { error } = outcome as { error: ApiError };
      expect(error).toBeInstanceOf(ApiError);
      expect(error).toMatchObject({ code: 'unauthorized', message: 'Сессия истекла', statusCode: 401 });
    }
    expect(getTokens()).toBeNull();
    expect(service.shell.argsOf('tokens_clear')).toHaveLength(1);
    expect(service.storedTokens()).toBeNull();
  });

  it('keeps the pair when the refresh gets no answer', async () => {
    const service = await serviceWithPair();
    service.route('GET /v1/x', protectedRoute);
    service.route('POST /v1/auth/refresh', () => Promise.reject('Network unreachable'));
    await expect(apiRequest('/v1/x')).rejects.toMatchObject({ code: 'unauthorized', statusCode: 401 });
    expect(getTokens()).toStrictEqual(OLD);
    expect(service.shell.argsOf('tokens_clear')).toHaveLength(0);
    expect(JSON.parse(service.storedTokens()!)).toStrictEqual(OLD);
  });
});

describe('refreshSession', () => {
  it('is false without a pair and sends nothing', async () => {
    const service = await serviceWithPair(null);
    await expect(refreshSession()).resolves.toBe(false);
    expect(service.calls).toHaveLength(0);
  });

  it('starts afresh once the previous refresh has settled', async () => {
    const service = await serviceWithPair();
    let n = 0;
    service.route('POST /v1/auth/refresh', () => ({
      json: { accessToken: `a${++n}`, refreshToken: `r${n}` },
    }));
    await expect(refreshSession()).resolves.toBe(true);
    await expect(refreshSession()).resolves.toBe(true);
    expect(service.callsTo('POST /v1/auth/refresh').map((c) => c.body)).toStrictEqual([
      { refreshToken: 'old-refresh' },
      { refreshToken: 'r1' },
    ]);
    expect(getTokens()).toStrictEqual({ accessToken: 'a2', refreshToken: 'r2' });
  });

  it('does not clear a pair that replaced the refreshed one while the refresh ran', async () => {
    const service = await serviceWithPair();
    const gate = deferred<Reply>();
    service.route('POST /v1/auth/refresh', () => gate.promise);
    const pending = refreshSession();
    await settle();
    service.shell.handle('tokens_get', () => JSON.stringify(NEW));
    await loadTokens();
    gate.resolve({ status: 401 });
    await expect(pending).resolves.toBe(false);
    expect(getTokens()).toStrictEqual(NEW);
    expect(service.shell.argsOf('tokens_clear')).toHaveLength(0);
  });
});

describe('apiStreamRequest', () => {
  it('posts with the bearer token and hands back an unread error response', async () => {
    const service = await serviceWithPair();
    service.route('POST /v1/chat', () => ({ status: 429, json: { code: 'rate_limited' } }));
    const response = await apiStreamRequest('/v1/chat', { json: { q: 'итоги?' }, hw: true });
    expect(response.status).toBe(429);
    await expect(ApiError.fromResponse(response)).resolves.toMatchObject({ code: 'rate_limited' });
    expect(service.calls[0]).toMatchObject({
      method: 'POST',
      headers: { authorization: 'Bearer old-access', 'x-hw': HW_HASH, 'content-type': 'application/json' },
      body: { q: 'итоги?' },
    });
  });

  it('retries once after a successful refresh', async () => {
    const service = await serviceWithPair();
    service.route('POST /v1/chat', protectedRoute);
    service.route('POST /v1/auth/refresh', () => ({ json: NEW }));
    const response = await apiStreamRequest('/v1/chat');
    await expect(response.json()).resolves.toStrictEqual({ ok: true });
    expect(service.callsTo('POST /v1/chat')).toHaveLength(2);
  });

  it('returns the 401 with its body when the refresh is rejected', async () => {
    const service = await serviceWithPair();
    service.route('POST /v1/chat', protectedRoute);
    service.route('POST /v1/auth/refresh', () => ({ status: 403 }));
    const response = await apiStreamRequest('/v1/chat');
    expect(response.status).toBe(401);
    await expect(ApiError.fromResponse(response)).resolves.toMatchObject({ message: 'Сессия истекла' });
    expect(service.callsTo('POST /v1/chat')).toHaveLength(1);
  });

  it('gives the abort signal to the transport', async () => {
    const service = await serviceWithPair();
    const never = deferred<Reply>();
    service.route('POST /v1/chat', () => never.promise);
    const controller = new AbortController();
    const pending = apiStreamRequest('/v1/chat', { signal: controller.signal });
    await settle();
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
  });
});
