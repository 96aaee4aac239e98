import { afterEach, describe, expect, it } from 'vitest';
import { NOT_IN_SHELL } from './bridge';
import { shellFetch } from './http';
import { deferred, installTestShell, removeTestShell, type TestShell } from './testShell';

afterEach(removeTestShell);

// Independent of the code under test: the platform's atob/btoa, one byte at a time.
const encode = (bytes: ArrayLike<number>) => btoa(Array.from(bytes, (b) => String.fromCharCode(b)).join(''));
const decode = (text: string) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
// Re-wrapped because in the test environment TextEncoder hands out another realm's Uint8Array.
const text = (s: string) => Uint8Array.from(new TextEncoder().encode(s));

const head = (over: Partial<Record<string, unknown>> = {}) => ({
  id: 7,
  status: 200,
  statusText: 'OK',
  url: 'https://api.example.test/v1/x',
  headers: [],
  ...over,
});

type Read = { done: false; chunk: string } | { done: true };

// A shell whose `http.read` answers only when the test says so, so the test controls when each chunk
// exists and can see how many reads the wrapper has asked for.
function gatedShell(responseHead = head()) {
  const reads: ReturnType<typeof deferred<Read>>[] = [];
  const shell = installTestShell({
    'shell:http.send': () => responseHead,
    'shell:http.read': () => {
      const d = deferred<Read>();
      reads.push(d);
      return d.promise;
    },
    'shell:http.cancel': () => null,
  });
  return { shell, reads };
}

// A shell serving `chunks` (base64) one per read, then done.
function servingShell(chunks: string[], responseHead = head()): TestShell {
  const queue = [...chunks];
  return installTestShell({
    'shell:http.send': () => responseHead,
    'shell:http.read': () => (queue.length ? { done: false, chunk: queue.shift() } : { done: true }),
    'shell:http.cancel': () => null,
  });
}

// Lets every already-queued promise callback run.
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

async function readAll(body: ReadableStream<Uint8Array>): Promise<Uint8Array> {
  const parts: Uint8Array[] = [];
  const reader = body.getReader();
  for (let r = await reader.read(); !r.done; r = await reader.read()) parts.push(r.value);
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) out.set(p, (at += p.length) - p.length);
  return out;
}

describe('request', () => {
  it('sends url, normalized method, headers in the caller’s order and a base64 body', async () => {
    const shell = servingShell([]);
    await shellFetch(new URL('https://api.example.test/v1/notes?q=a b'), {
      method: 'post',
      headers: [
        ['X-Second', '2'],
        ['Accept', 'application/json'],
        ['X-Second', 'again'],
      ],
      body: '{"text":"привет"}',
    });
    expect(shell.argsOf('shell:http.send')).toStrictEqual([
      {
        url: 'https://api.example.test/v1/notes?q=a%20b',
        method: 'POST',
        headers: [
          ['X-Second', '2'],
          ['Accept', 'application/json'],
          ['X-Second', 'again'],
        ],
        body: encode(text('{"text":"привет"}')),
      },
    ]);
  });

  it.each<[string, RequestInit['method'], HeadersInit | undefined, unknown]>([
    ['no init', undefined, undefined, []],
    [
      'a record',
      'GET',
      { 'Content-Type': 'text/plain', 'X-Id': '1' },
      [
        ['Content-Type', 'text/plain'],
        ['X-Id', '1'],
      ],
    ],
    ['a Headers object', 'GET', new Headers([['X-Id', '1']]), [['x-id', '1']]],
  ])('with %s sends these headers and no body', async (_name, method, headers, expected) => {
    const shell = servingShell([]);
    await shellFetch('https://example.test/', method === undefined ? undefined : { method, headers });
    expect(shell.argsOf('shell:http.send')[0]).toMatchObject({
      method: 'GET',
      headers: expected,
      body: null,
    });
  });

  it('keeps a custom method’s case, as fetch does', async () => {
    const shell = servingShell([]);
    await shellFetch('https://example.test/', { method: 'Propfind' });
    expect(shell.argsOf('shell:http.send')[0]!.method).toBe('Propfind');
  });

  const allBytes = Uint8Array.from({ length: 256 }, (_, i) => i);
  it.each<[string, Uint8Array | ArrayBuffer, Uint8Array]>([
    ['a Uint8Array', allBytes, allBytes],
    ['an ArrayBuffer', allBytes.slice().buffer, allBytes],
    // A view into the middle of a larger buffer: only its own bytes may be sent.
    ['a subarray', new Uint8Array([9, 9, 1, 2, 3, 9]).subarray(2, 5), new Uint8Array([1, 2, 3])],
    ['an empty array', new Uint8Array(0), new Uint8Array(0)],
  ])('encodes %s body byte for byte', async (_name, body, expected) => {
    const shell = servingShell([]);
    await shellFetch('https://example.test/', { method: 'PUT', body });
    expect(decode(shell.argsOf('shell:http.send')[0]!.body as string)).toStrictEqual(expected);
  });

  it('encodes a body of over a megabyte', async () => {
    const big = Uint8Array.from({ length: 1024 * 1024 + 1 }, (_, i) => (i * 31 + (i >> 8)) & 0xff);
    const shell = servingShell([]);
    await shellFetch('https://example.test/upload', { method: 'PUT', body: big });
    const sent = shell.argsOf('shell:http.send')[0]!.body as string;
    expect(sent).toBe(encode(big));
  });
});

describe('response', () => {
  it('carries status, statusText, final url, and repeated headers joined in order', async () => {
    servingShell(
      [],
      head({
        status: 201,
        statusText: 'Created',
        url: 'https://api.example.test/v1/notes/9',
        headers: [
          ['Content-Type', 'application/json'],
          ['X-Trace', 'first'],
          ['Link', '<a>'],
          ['X-Trace', 'second'],
        ],
      }),
    );
    const response = await shellFetch('https://api.example.test/v1/notes', { method: 'POST', body: '{}' });
    expect(response).toBeInstanceOf(Response);
    expect([response.status, response.statusText, response.ok]).toStrictEqual([201, 'Created', true]);
    expect(response.url).toBe('https://api.example.test/v1/notes/9');
    expect(response.headers.get('x-trace')).toBe('first, second');
    expect(response.headers.get('content-type')).toBe('application/json');
  });

  it('streams chunks to the reader one at a time, each pulled only when wanted', async () => {
    const { shell, reads } = gatedShell();
    const response = await shellFetch('https://example.test/stream');
    await settle();
    expect(reads).toHaveLength(0); // nothing is read ahead of the reader

    const reader = response.body!.getReader();
    const first = reader.read();
    await settle();
    expect(reads).toHaveLength(1);
    reads[0]!.resolve({ done: false, chunk: encode(text('Hel')) });
    expect(await first).toStrictEqual({ done: false, value: text('Hel') });

    // The second chunk does not exist yet; the reader already has the first.
    await settle();
    expect(reads).toHaveLength(1);
    const second = reader.read();
    await settle();
    expect(reads).toHaveLength(2);
    reads[1]!.resolve({ done: false, chunk: encode(text('lo')) });
    expect(await second).toStrictEqual({ done: false, value: text('lo') });

    const end = reader.read();
    await settle();
    reads[2]!.resolve({ done: true });
    expect(await end).toStrictEqual({ done: true, value: undefined });
    expect(shell.argsOf('shell:http.read')).toStrictEqual([{ id: 7 }, { id: 7 }, { id: 7 }]);
    expect(shell.argsOf('shell:http.cancel')).toStrictEqual([]);
  });

  it('round-trips binary chunks, skipping empty ones', async () => {
    const bytes = Uint8Array.from({ length: 256 }, (_, i) => 255 - i);
    servingShell([
      encode(bytes.subarray(0, 100)),
      '',
      encode(bytes.subarray(100, 101)),
      encode(bytes.subarray(101)),
    ]);
    const response = await shellFetch('https://example.test/blob');
    const chunks: number[] = [];
    const reader = response.body!.getReader();
    const received: Uint8Array[] = [];
    for (let r = await reader.read(); !r.done; r = await reader.read()) {
      received.push(r.value);
      chunks.push(r.value.length);
    }
    expect(chunks).toStrictEqual([100, 1, 155]);
    const joined = new Uint8Array(256);
    received.reduce((at, part) => (joined.set(part, at), at + part.length), 0);
    expect(joined).toStrictEqual(bytes);
  });

  it('decodes text and json through the Response methods', async () => {
    servingShell([encode(text('{"words":')), encode(text('["мир"]}'))]);
    const response = await shellFetch('https://example.test/json');
    expect(await response.json()).toStrictEqual({ words: ['мир'] });
  });

  it.each<[string, number, string]>([
    ['204', 204, 'GET'],
    ['304', 304, 'GET'],
    ['a HEAD request', 200, 'HEAD'],
  ])('gives %s a null body, reads nothing and releases the response', async (_name, status, method) => {
    const shell = servingShell([encode(text('ignored'))], head({ id: 'r-1', status }));
    const response = await shellFetch('https://example.test/', { method });
    expect(response.status).toBe(status);
    expect(response.body).toBeNull();
    expect(shell.argsOf('shell:http.read')).toStrictEqual([]);
    expect(shell.argsOf('shell:http.cancel')).toStrictEqual([{ id: 'r-1' }]);
  });

  it('releases the response when the reader cancels the body', async () => {
    const { shell, reads } = gatedShell();
    const reader = (await shellFetch('https://example.test/')).body!.getReader();
    const pending = reader.read();
    await settle();
    await reader.cancel();
    expect(await pending).toStrictEqual({ done: true, value: undefined });
    expect(shell.argsOf('shell:http.cancel')).toStrictEqual([{ id: 7 }]);
    // The read answered late is dropped rather than pushed into the closed stream.
    reads[0]!.resolve({ done: false, chunk: encode(text('late')) });
    await settle();
    expect(shell.argsOf('shell:http.read')).toHaveLength(1);
  });

  it('errors the reader with the shell’s text when a read fails', async () => {
    servingShell([]).handle('shell:http.read', () => Promise.reject('connection reset'));
    const reader = (await shellFetch('https://example.test/')).body!.getReader();
    await expect(reader.read()).rejects.toBe('connection reset');
  });
});

describe('failures and aborts', () => {
  const abortError = expect.objectContaining({ name: 'AbortError' });

  it('rejects with not_in_shell outside the shell', async () => {
    await expect(shellFetch('https://example.test/')).rejects.toBe(NOT_IN_SHELL);
  });

  it('passes the shell’s send error through as text', async () => {
    installTestShell({ 'shell:http.send': () => Promise.reject('url_not_allowed') });
    await expect(shellFetch('file:///etc/passwd')).rejects.toBe('url_not_allowed');
  });

  it('rejects an already aborted signal without contacting the shell', async () => {
    const shell = servingShell([]);
    const controller = new AbortController();
    controller.abort();
    await expect(shellFetch('https://example.test/', { signal: controller.signal })).rejects.toEqual(
      abortError,
    );
    expect(shell.sent).toStrictEqual([]);
  });

  it('rejects at once when aborted during send, and releases the response that arrives later', async () => {
    const sent = deferred<ReturnType<typeof head>>();
    const shell = servingShell([]);
    shell.handle('shell:http.send', () => sent.promise);
    const controller = new AbortController();
    const result = shellFetch('https://example.test/', { signal: controller.signal });
    await settle();
    controller.abort();
    await expect(result).rejects.toEqual(abortError);
    expect(shell.argsOf('shell:http.cancel')).toStrictEqual([]);

    sent.resolve(head({ id: 11 }));
    await settle();
    expect(shell.argsOf('shell:http.cancel')).toStrictEqual([{ id: 11 }]);
  });

  it('cancels in the shell and errors a pending read when aborted during the body', async () => {
    const { shell, reads } = gatedShell();
    const controller = new AbortController();
    const response = await shellFetch('https://example.test/', { signal: controller.signal });
    const reader = response.body!.getReader();
    const first = reader.read();
    await settle();
    reads[0]!.resolve({ done: false, chunk: encode(text('part')) });
    await first;

    const second = reader.read();
    await settle();
    controller.abort();
    await expect(second).rejects.toEqual(abortError);
    expect(shell.argsOf('shell:http.cancel')).toStrictEqual([{ id: 7 }]);
    reads[1]!.resolve({ done: false, chunk: encode(text('late')) });
    await settle();
    expect(shell.argsOf('shell:http.read')).toHaveLength(2);
  });

  it('passes a caller’s own abort reason through, as fetch does', async () => {
    servingShell([]);
    const controller = new AbortController();
    controller.abort('user closed the window');
    await expect(shellFetch('https://example.test/', { signal: controller.signal })).rejects.toBe(
      'user closed the window',
    );
  });

  it('ignores an abort after the body was read to the end', async () => {
    const shell = servingShell([encode(text('done'))]);
    const controller = new AbortController();
    const response = await shellFetch('https://example.test/', { signal: controller.signal });
    expect(await readAll(response.body!)).toStrictEqual(text('done'));
    controller.abort();
    expect(shell.argsOf('shell:http.cancel')).toStrictEqual([]);
  });
});
