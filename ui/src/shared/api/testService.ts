// A fake service behind the fake shell, for tests of the code that talks to the API. Requests travel
// the real way (transport → shellFetch → shell:http.*), and the backend's token store and device hash
// commands are answered too, so a test sees exactly what reached the "server" and the "backend".
import { installTestShell, type CommandHandler, type TestShell } from '../testShell';
import { memoryStore, type MemoryStore } from '../testStore';
import { loadTokens } from './tokens';

export const API_ORIGIN = 'https://api.vocadra.test';
export const SITE_ORIGIN = 'https://www.vocadra.test';
export const HW_HASH = 'ab'.repeat(32);

export interface ServiceCall {
  method: string;
  /** Path and query, e.g. "/v1/auth/me". */
  path: string;
  /** Header names lower-cased. */
  headers: Record<string, string>;
  /** The JSON body parsed, the raw text when it is not JSON, undefined when there was none. */
  body: unknown;
}

export interface Reply {
  status?: number;
  json?: unknown;
  text?: string;
}

/** Answers one call; throwing or rejecting makes the request fail with no answer (no network). */
export type Route = (call: ServiceCall) => Reply | Promise<Reply>;

export interface TestService {
  shell: TestShell;
  calls: ServiceCall[];
  /** Answer (or re-answer) "METHOD /path". Unrouted calls get a 404 not_found. */
  route(key: string, handler: Route): void;
  callsTo(key: string): ServiceCall[];
  /** The token text the backend holds, null when nothing is stored. */
  storedTokens(): string | null;
}

export interface TestServiceOptions {
  routes?: Record<string, Route>;
  /** Extra or replacement shell commands. */
  commands?: Record<string, CommandHandler>;
  /** Token text the backend starts with. */
  storedTokens?: string | null;
}

const decode = (base64: string) =>
  new TextDecoder().decode(Uint8Array.from(atob(base64), (c) => c.charCodeAt(0)));
const encode = (text: string) =>
  btoa(Array.from(new TextEncoder().encode(text), (b) => String.fromCharCode(b)).join(''));

export function installTestService(options: TestServiceOptions = {}): TestService {
  const routes = new Map(Object.entries(options.routes ?? {}));
  const calls: ServiceCall[] = [];
  const bodies = new Map<number, string[]>();
  let nextId = 1;
  let stored: string | null = options.storedTokens ?? null;

  const shell = installTestShell({
    'shell:app.info': () => ({
      name: 'Vocadra',
      version: '0.1.0',
      identifier: 'ru.vocadra.app',
      shellVersion: '0.1.0',
      apiOrigin: API_ORIGIN,
      siteOrigin: SITE_ORIGIN,
    }),
    'shell:http.send': async (request: {
      url: string;
      method: string;
      headers: [string, string][];
      body: string | null;
    }) => {
      const url = new URL(request.url);
      if (url.origin !== API_ORIGIN) throw `unexpected origin ${url.origin}`;
      const text = request.body === null ? undefined : decode(request.body);
      let body: unknown = text;
      try {
        if (text !== undefined) body = JSON.parse(text);
      } catch {
        body = text;
      }
      const call: ServiceCall = {
        method: request.method,
        path: url.pathname + url.search,
        headers: Object.fromEntries(request.headers.map(([name, value]) => [name.toLowerCase(), value])),
        body,
      };
      calls.push(call);
      const route = routes.get(`${call.method} ${url.pathname}`);
      const reply: Reply = route
        ? await route(call)
        : { status: 404, json: { code: 'not_found', message: 'Not found' } };
      const payload = reply.json !== undefined ? JSON.stringify(reply.json) : (reply.text ?? '');
      const id = nextId++;
      bodies.set(id, payload === '' ? [] : [encode(payload)]);
      const status = reply.status ?? 200;
      return { id, status, statusText: String(status), url: request.url, headers: [] };
    },
    'shell:http.read': ({ id }: { id: number }) => {
      const chunk = bodies.get(id)?.shift();
      return chunk === undefined ? { done: true } : { done: false, chunk };
    },
    'shell:http.cancel': ({ id }: { id: number }) => {
      bodies.delete(id);
      return null;
    },
    tokens_get: () => stored,
    tokens_set: ({ value }: { value: string }) => {
      stored = value;
      return null;
    },
    tokens_clear: () => {
      stored = null;
      return null;
    },
    get_hw_hash: () => HW_HASH,
    ...options.commands,
  });

  return {
    shell,
    calls,
    route: (key, handler) => void routes.set(key, handler),
    callsTo: (key) => calls.filter((call) => `${call.method} ${call.path.split('?')[0]}` === key),
    storedTokens: () => stored,
  };
}

export type SignedInService = TestService & Omit<MemoryStore, 'commands'>;

/** A service signed in with a stored token pair, whose shell also keeps the app-data files in memory. */
export async function installSignedInService(options: TestServiceOptions = {}): Promise<SignedInService> {
  const { files, saved, commands } = memoryStore();
  const service = installTestService({
    storedTokens: JSON.stringify({ accessToken: 'access', refreshToken: 'refresh' }),
    ...options,
    commands: { ...commands, ...options.commands },
  });
  await loadTokens();
  return Object.assign(service, { files, saved });
}

/** Lets every queued promise callback run. */
export const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
