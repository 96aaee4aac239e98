// The conversation about one record: the questions, the answers as the service writes them, and the
// one answer that may be streaming. Nothing of it is kept once the chat closes.
import { create } from 'zustand';
import { ApiError, messageOf } from '../../shared/api/apiError';
import { apiStreamRequest } from '../../shared/api/apiRequest';
import { readEventStream } from '../../shared/api/eventStream';

export const CHAT_PATH = '/v1/meeting/chat';

/** What the service answers from: the record as the user sees it. */
export interface ChatContext {
  meetingId: string;
  /** The transcript as text, with the speaker names as currently given. */
  transcript: string;
  title?: string | null;
  summary?: string | null;
}

export interface ChatMessage {
  /** "m" and a number counted across the page. */
  id: string;
  role: 'user' | 'assistant';
  text: string;
  /** An answer that ended in an error; its text is the error's wording. */
  failed?: boolean;
}

export interface ChatState {
  context: ChatContext | null;
  messages: ChatMessage[];
  isStreaming: boolean;
  /** Starts a new conversation about `context`; an answer still running is stopped. */
  open(context: ChatContext): void;
  /** Stops any answer and forgets the conversation. */
  close(): void;
  /** Asks a question; refused when blank, while an answer streams, or without a record. */
  send(question: string): Promise<void>;
  /** Ends the running answer, keeping what has arrived. */
  stop(): void;
}

/** An answer the service broke off with an `error` event. */
class ChatStreamError extends Error {
  constructor(
    readonly code: string,
    message: string,
  ) {
    super(message);
    this.name = 'ChatStreamError';
  }
}

/** The wording of a failed answer, by the service's code. */
export function chatErrorText(error: unknown): string {
  const code = error instanceof ApiError || error instanceof ChatStreamError ? error.code : undefined;
  switch (code) {
    case 'rate_limited':
      return 'Слишком много запросов. Подождите минуту и попробуйте снова.';
    case 'openai_unavailable':
      return 'Пустой ответ. Попробуйте ещё раз.';
    case 'chat_timeout':
      return 'Ответ занял слишком долго. Попробуйте переспросить.';
    case 'invalid_input':
      return messageOf(error, 'Не получилось обработать запрос.');
    default:
      return messageOf(error, 'Не удалось получить ответ. Попробуйте ещё раз.');
  }
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

const nonEmpty = (value: unknown): value is string => typeof value === 'string' && value !== '';

const isBlank = (message: ChatMessage) => message.text.trim() === '';

/**
 * The conversation as the service gets it: every question, and only the answers that said
 * something; a failed answer is the page's own wording, not the service's.
 */
export function historyOf(
  messages: readonly ChatMessage[],
): { role: ChatMessage['role']; content: string }[] {
  return messages
    .filter((m) => m.role === 'user' || (!m.failed && !isBlank(m)))
    .map((m) => ({ role: m.role, content: m.text }));
}

let counter = 0;
const nextId = () => `m${++counter}`;

// The answer being written, with the means to stop it. Replaced by every new question and emptied by
// stop, open and close, so an answer that arrives after that can tell it no longer belongs.
let running: { controller: AbortController; answerId: string } | null = null;

export const useChatStore = create<ChatState>()((set, get) => {
  const updateAnswer = (id: string, change: (m: ChatMessage) => ChatMessage) =>
    set((s) => ({ messages: s.messages.map((m) => (m.id === id ? change(m) : m)) }));

  // A normal end and a stop look the same: streaming is over and an answer without words goes.
  const finish = (id: string) =>
    set((s) => ({
      isStreaming: false,
      messages: s.messages.filter((m) => m.id !== id || !isBlank(m)),
    }));

  const abortRunning = () => {
    running?.controller.abort();
    running = null;
  };

  return {
    context: null,
    messages: [],
    isStreaming: false,

    open(context) {
      abortRunning();
      set({ context, messages: [], isStreaming: false });
    },

    close() {
      abortRunning();
      set({ context: null, messages: [], isStreaming: false });
    },

    stop() {
      if (!running) return;
      const { answerId } = running;
      abortRunning();
      finish(answerId);
    },

    async send(text) {
      const question = text.trim();
      const { context, isStreaming, messages } = get();
      if (question === '' || isStreaming || !context) return;

      const asked: ChatMessage = { id: nextId(), role: 'user', text: question };
      const answer: ChatMessage = { id: nextId(), role: 'assistant', text: '' };
      const history = historyOf([...messages, asked]);
      const mine = { controller: new AbortController(), answerId: answer.id };
      running = mine;
      set({ messages: [...messages, asked, answer], isStreaming: true });
      const current = () => running === mine;

      try {
        const response = await apiStreamRequest(CHAT_PATH, {
          headers: { Accept: 'text/event-stream' },
          json: {
            meetingId: context.meetingId,
            transcript: context.transcript,
            ...(nonEmpty(context.title) ? { title: context.title } : {}),
            ...(nonEmpty(context.summary) ? { summary: context.summary } : {}),
            messages: history,
          },
          signal: mine.controller.signal,
        });
        if (!current()) {
          void response.body?.cancel().catch(() => undefined);
          return;
        }
        if (!response.ok) throw await ApiError.fromResponse(response);
        if (response.body) {
          for await (const { event, data } of readEventStream(response.body)) {
            if (!current()) return;
            const fields = isObject(data) ? data : {};
            if (event === 'chunk') {
              const { delta } = fields;
              if (typeof delta === 'string' && delta !== '') {
                updateAnswer(answer.id, (m) => ({ ...m, text: m.text + delta }));
              }
            } else if (event === 'done') {
              break;
            } else if (event === 'error') {
              throw new ChatStreamError(
                nonEmpty(fields.code) ? fields.code : 'internal_error',
                nonEmpty(fields.message) ? fields.message : 'Ошибка чата',
              );
            }
          }
        }
        // Also a stream that ends without "done": what arrived is the answer.
        if (current()) {
          running = null;
          finish(answer.id);
        }
      } catch (error) {
        // A stopped or replaced answer was already dealt with by whoever stopped it.
        if (!current()) return;
        running = null;
        set((s) => ({
          isStreaming: false,
          messages: s.messages.map((m) =>
            m.id === answer.id ? { ...m, text: chatErrorText(error), failed: true } : m,
          ),
        }));
      }
    },
  };
});

/** For tests: the store as a fresh page has it. */
export function resetChatForTest(): void {
  useChatStore.getState().close();
}
