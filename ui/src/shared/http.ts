// fetch() through the shell, for requests the page itself may not make (other origins, the service
// with the user's credentials attached by the backend). The result is a real Response whose body
// streams: each chunk is pulled from the shell only when the reader wants it.
//
// Like fetch, an abort rejects with the signal's reason (an "AbortError" DOMException unless the
// caller gave another). Unlike fetch, other failures reject with the shell's error text, as every
// other shell command does.
import { invoke } from './bridge';

export interface ShellFetchInit {
  method?: string;
  headers?: HeadersInit;
  body?: string | Uint8Array | ArrayBuffer | null;
  signal?: AbortSignal;
}

type ResponseId = number | string;

interface ResponseHead {
  id: ResponseId;
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
}

type ReadResult = { done: false; chunk: string } | { done: true };

// Statuses the Response constructor refuses a body for; the shell may still have sent one.
const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);
// fetch upper-cases these and only these.
const NORMALIZED_METHODS = new Set(['DELETE', 'GET', 'HEAD', 'OPTIONS', 'POST', 'PUT']);

export async function shellFetch(input: string | URL, init: ShellFetchInit = {}): Promise<Response> {
  const { signal } = init;
  if (signal?.aborted) throw abortReason(signal);

  const upper = (init.method ?? 'GET').toUpperCase();
  const method = NORMALIZED_METHODS.has(upper) ? upper : init.method!;
  const bytes = toBytes(init.body);
  const head = await send(
    {
      url: typeof input === 'string' ? input : input.href,
      method,
      headers: headerPairs(init.headers),
      body: bytes ? toBase64(bytes) : null,
    },
    signal,
  );
  // An abort can land between the head arriving and this line running.
  if (signal?.aborted) {
    void release(head.id);
    throw abortReason(signal);
  }

  const hasBody = method !== 'HEAD' && !NULL_BODY_STATUSES.has(head.status);
  if (!hasBody) void release(head.id);
  const body = hasBody ? bodyStream(head.id, signal) : null;
  let response: Response;
  try {
    response = new Response(body, {
      status: head.status,
      statusText: head.statusText,
      headers: head.headers,
    });
  } catch (error) {
    void body?.cancel();
    throw error instanceof Error ? error.message : String(error);
  }
  // The constructor cannot set url, and pages want the address after redirects.
  Object.defineProperty(response, 'url', { value: head.url, configurable: true, enumerable: true });
  return response;
}

function abortReason(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException('This operation was aborted', 'AbortError');
}

// Tells the shell to drop a response nobody will read; failures do not matter to the caller.
function release(id: ResponseId): Promise<void> {
  return invoke<void>('shell:http.cancel', { id }).then(
    () => undefined,
    () => undefined,
  );
}

function send(request: object, signal: AbortSignal | undefined): Promise<ResponseHead> {
  const pending = invoke<ResponseHead>('shell:http.send', request);
  if (!signal) return pending;
  return new Promise((resolve, reject) => {
    let settled = false;
    const onAbort = () => {
      settled = true;
      reject(abortReason(signal));
    };
    signal.addEventListener('abort', onAbort, { once: true });
    pending.then(
      (head) => {
        signal.removeEventListener('abort', onAbort);
        // Aborted while waiting: the caller has gone, so the shell must not keep this response open.
        if (settled) void release(head.id);
        else resolve(head);
        settled = true;
      },
      (error: unknown) => {
        signal.removeEventListener('abort', onAbort);
        if (!settled) reject(error);
        settled = true;
      },
    );
  });
}

function bodyStream(id: ResponseId, signal: AbortSignal | undefined): ReadableStream<Uint8Array> {
  // Set once the stream has ended in any way; a read answered after that is ignored.
  let finished = false;
  let onAbort = () => {};
  const finish = () => {
    finished = true;
    signal?.removeEventListener('abort', onAbort);
  };

  return new ReadableStream<Uint8Array>(
    {
      start(controller) {
        onAbort = () => {
          if (finished) return;
          finish();
          void release(id);
          controller.error(abortReason(signal!));
        };
        signal?.addEventListener('abort', onAbort, { once: true });
      },
      async pull(controller) {
        // Loops only past empty chunks, so the reader is never handed a zero-length one.
        for (;;) {
          let result: ReadResult;
          try {
            result = await invoke<ReadResult>('shell:http.read', { id });
          } catch (error) {
            if (!finished) {
              finish();
              controller.error(error);
            }
            return;
          }
          if (finished) return;
          if (result.done) {
            finish();
            controller.close();
            return;
          }
          const chunk = fromBase64(result.chunk);
          if (chunk.length > 0) {
            controller.enqueue(chunk);
            return;
          }
        }
      },
      cancel() {
        if (finished) return;
        finish();
        return release(id);
      },
    },
    // Nothing is fetched until the reader asks, and never more than the one chunk it asked for.
    { highWaterMark: 0 },
  );
}

function headerPairs(headers: HeadersInit | undefined): [string, string][] {
  if (!headers) return [];
  if (Array.isArray(headers)) return headers.map(([name, value]) => [String(name), String(value)]);
  // A Headers object (checked by shape: it may come from another realm); it yields lower-cased names.
  if (typeof (headers as Headers).forEach === 'function') {
    const pairs: [string, string][] = [];
    (headers as Headers).forEach((value, name) => pairs.push([name, value]));
    return pairs;
  }
  return Object.entries(headers as Record<string, string>).map(([name, value]) => [name, String(value)]);
}

function toBytes(body: ShellFetchInit['body']): Uint8Array | null {
  if (body === null || body === undefined) return null;
  if (typeof body === 'string') return new TextEncoder().encode(body);
  if (ArrayBuffer.isView(body)) return new Uint8Array(body.buffer, body.byteOffset, body.byteLength);
  return new Uint8Array(body);
}

// btoa wants a string of byte-valued characters. Building it in slices keeps the argument count of
// String.fromCharCode bounded, and a slice length divisible by 3 lets the pieces be joined unpadded.
const SLICE = 3 * 8192;

function toBase64(bytes: Uint8Array): string {
  const parts: string[] = [];
  for (let i = 0; i < bytes.length; i += SLICE) {
    const slice = bytes.subarray(i, i + SLICE);
    parts.push(btoa(String.fromCharCode.apply(null, slice as unknown as number[])));
  }
  return parts.join('');
}

function fromBase64(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
