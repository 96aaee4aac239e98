// What the chat's tests share: a streamed answer the test writes piece by piece, and records with
// tasks. Their service is the shared signed-in one (installSignedInService).
import { setTransport, type TransportInit } from '../../shared/api/transport';
import type { MeetingDetail, MeetingTask } from '../meetings';

/** One streamed answer: the test writes its pieces and decides how it ends. */
export interface StreamedAnswer {
  write(text: string): void;
  end(): void;
  /** The request this answer went to, once it was made. */
  request?: { url: string; headers: Headers; body: unknown; signal?: AbortSignal };
  /** Whether the page gave up on the answer (stop, close, a new conversation). */
  aborted(): boolean;
}

export const sse = (event: string, data?: unknown) =>
  `event: ${event}\n` + (data === undefined ? '' : `data: ${JSON.stringify(data)}\n`) + '\n';

export interface AnswerOptions {
  /** Other than 200: the answer is refused with `body` (JSON, or the text as it is). */
  status?: number;
  body?: unknown;
  /** The stream goes on after an abort, as a transport that ignored it would. */
  ignoresAbort?: boolean;
}

/**
 * Answers the next requests with streams the test controls, without a shell (the page then talks
 * to the service directly).
 */
export function streamedAnswers() {
  const queue: { answer: StreamedAnswer; respond(init: TransportInit, url: string): Response }[] = [];
  const answered: StreamedAnswer[] = [];

  function next({ status = 200, body: refusal, ignoresAbort = false }: AnswerOptions = {}): StreamedAnswer {
    let controller!: ReadableStreamDefaultController<Uint8Array>;
    let closed = false;
    let gaveUp = false;
    const body = new ReadableStream<Uint8Array>({
      start(c) {
        controller = c;
      },
      cancel() {
        closed = true;
      },
    });
    const answer: StreamedAnswer = {
      write(text) {
        if (!closed) controller.enqueue(new TextEncoder().encode(text));
      },
      end() {
        if (closed) return;
        closed = true;
        controller.close();
      },
      aborted: () => gaveUp,
    };
    queue.push({
      answer,
      respond(init, url) {
        answer.request = {
          url,
          headers: init.headers,
          body: init.body === undefined ? undefined : JSON.parse(init.body),
          signal: init.signal,
        };
        // Like the real transport: an abort breaks the body off.
        init.signal?.addEventListener('abort', () => {
          gaveUp = true;
          if (closed || ignoresAbort) return;
          closed = true;
          controller.error(new DOMException('The operation was aborted', 'AbortError'));
        });
        if (status !== 200) {
          const text = typeof refusal === 'string' ? refusal : JSON.stringify(refusal ?? {});
          return new Response(text, { status });
        }
        return new Response(body, { status, headers: { 'Content-Type': 'text/event-stream' } });
      },
    });
    return answer;
  }

  setTransport(async (url, init) => {
    const entry = queue.shift();
    if (!entry) throw new Error(`no answer prepared for ${url}`);
    answered.push(entry.answer);
    return entry.respond(init, url);
  });

  return { next, answered };
}

export const task = (title: string, extra: Partial<MeetingTask> = {}): MeetingTask => ({ title, ...extra });

export function record(id: string, tasks: MeetingTask[], extra: Partial<MeetingDetail> = {}): MeetingDetail {
  return {
    id,
    source: 'CALL',
    status: 'DONE',
    title: `Встреча ${id}`,
    createdAt: '2026-03-02T09:00:00.000Z',
    summary: { text: 'Итоги встречи', keyPoints: [], tasks },
    transcript: {
      speakers: [
        { id: 'u', channelHint: 'user' },
        { id: 's', channelHint: 'system' },
      ],
      segments: [
        { speakerId: 'u', text: 'Привет', startSeconds: 0 },
        { speakerId: 's', text: 'Здравствуйте', startSeconds: 3 },
      ],
    },
    ...extra,
  };
}
