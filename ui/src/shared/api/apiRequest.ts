// Every call the main page makes to the service. This is the only place that attaches the session,
// renews it when the access token has expired, and turns a refused answer into an ApiError.
import { ApiError } from './apiError';
import { apiBase } from './config';
import { deviceHash } from './deviceHash';
import { asTokenPair, clearTokens, getTokens, setTokens } from './tokens';
import { send } from './transport';

export interface ApiRequestOptions {
  method?: string;
  /** Serialised as the body, sent as application/json. */
  json?: unknown;
  /** Sent first, so the helper's own headers replace any of the same name. */
  headers?: HeadersInit;
  /** false: no Authorization header, and a 401 is final (sign-in calls, public release data). */
  auth?: boolean;
  /** true: send the device hash as X-Hw. */
  hw?: boolean;
}

export interface ApiStreamOptions {
  method?: string;
  json?: unknown;
  headers?: HeadersInit;
  hw?: boolean;
  signal?: AbortSignal;
}

interface Prepared {
  method: string;
  json?: unknown;
  headers?: HeadersInit;
  auth: boolean;
  hw: boolean;
  signal?: AbortSignal;
}

// Built afresh for every attempt, so a retry after a refresh carries the new access token.
async function attempt(path: string, request: Prepared): Promise<Response> {
  const headers = new Headers(request.headers);
  let body: string | undefined;
  if (request.json !== undefined) {
    body = JSON.stringify(request.json);
    headers.set('Content-Type', 'application/json');
  }
  if (request.auth) {
    const pair = getTokens();
    if (pair) headers.set('Authorization', `Bearer ${pair.accessToken}`);
  }
  if (request.hw) headers.set('X-Hw', await deviceHash());
  const url = (await apiBase()) + path;
  return send(url, { method: request.method, headers, body, signal: request.signal });
}

// The body of a response nobody will read still holds a shell response open until it is cancelled.
function discard(response: Response): void {
  void response.body?.cancel().catch(() => undefined);
}

/**
 * Calls the service and returns the parsed JSON answer (undefined for 204 or an empty body). A
 * refused answer throws ApiError; a request that got no answer at all throws the transport's error.
 */
export async function apiRequest<T = unknown>(path: string, options: ApiRequestOptions = {}): Promise<T> {
  const request: Prepared = {
    method: options.method ?? 'GET',
    json: options.json,
    headers: options.headers,
    auth: options.auth !== false,
    hw: options.hw === true,
  };
  let response = await attempt(path, request);
  if (response.status === 401 && request.auth && (await refreshSession())) {
    discard(response);
    response = await attempt(path, request);
  }
  if (!response.ok) throw await ApiError.fromResponse(response);
  if (response.status === 204) {
    discard(response);
    return undefined as T;
  }
  const text = await response.text();
  return (text === '' ? undefined : JSON.parse(text)) as T;
}

/**
 * For answers read as they arrive. The response comes back whatever its status, with its body
 * unread, so the caller can convert an error body with ApiError.fromResponse.
 */
export async function apiStreamRequest(path: string, options: ApiStreamOptions = {}): Promise<Response> {
  const request: Prepared = {
    method: options.method ?? 'POST',
    json: options.json,
    headers: options.headers,
    auth: true,
    hw: options.hw === true,
    signal: options.signal,
  };
  const response = await attempt(path, request);
  // The first answer's body is only dropped once a retry replaces it; when the refresh fails the
  // caller still gets the service's 401 body to show.
  if (response.status === 401 && (await refreshSession())) {
    discard(response);
    return attempt(path, request);
  }
  return response;
}

let refreshing: Promise<boolean> | null = null;

/**
 * Renews the session with the refresh token. Every caller that arrives while a renewal is running
 * shares it, so a burst of expired requests costs one refresh; a settled renewal is forgotten, so a
 * later call starts a new one. True when a new pair was stored.
 */
export function refreshSession(): Promise<boolean> {
  if (!refreshing) {
    refreshing = renew().finally(() => {
      refreshing = null;
    });
  }
  return refreshing;
}

async function renew(): Promise<boolean> {
  const pair = getTokens();
  if (!pair) return false;
  let response: Response;
  try {
    response = await send((await apiBase()) + '/v1/auth/refresh', {
      method: 'POST',
      headers: new Headers({ 'Content-Type': 'application/json' }),
      body: JSON.stringify({ refreshToken: pair.refreshToken }),
    });
  } catch {
    // No answer says nothing about the tokens; keep them so the next request tries again.
    return false;
  }
  // Signed out or signed in anew while the refresh ran: its outcome belongs to a pair that is gone.
  const stale = () => getTokens() !== pair;
  if (!response.ok) {
    discard(response);
    if (!stale()) await clearTokens();
    return false;
  }
  let renewed: ReturnType<typeof asTokenPair>;
  try {
    renewed = asTokenPair(JSON.parse(await response.text()));
  } catch {
    renewed = null;
  }
  if (!renewed || stale()) return false;
  await setTokens(renewed);
  return true;
}
