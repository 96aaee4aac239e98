// The chat conversation against answers streamed piece by piece: what is sent, what the history
// keeps, how answers end, stop and fail.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../../shared/api/apiError';
import { setTransport } from '../../shared/api/transport';
import { CHAT_PATH, chatErrorText, resetChatForTest, useChatStore, type ChatContext } from './chatStore';
import { sse, streamedAnswers } from './testChat';

const CONTEXT: ChatContext = {
  meetingId: 'm1',
  transcript: '[0:00] Вы: Привет',
  title: 'Планёрка',
  summary: 'Договорились о релизе',
};

const chat = () => useChatStore.getState();
const shown = () => chat().messages.map(({ role, text, failed }) => ({ role, text, failed }));
let answers: ReturnType<typeof streamedAnswers>;

beforeEach(() => {
  answers = streamedAnswers();
  chat().open(CONTEXT);
});

afterEach(() => {
  resetChatForTest();
  setTransport(null);
});

/** Asks, answers with `events` and ends the stream; resolves when the answer has ended. */
async function exchange(question: string, ...events: string[]) {
  const answer = answers.next();
  const sending = chat().send(question);
  for (const event of events) answer.write(event);
  answer.end();
  await sending;
  return answer;
}

describe('the request', () => {
  it('posts the record and the question as an event-stream request', async () => {
    const answer = await exchange('Что решили?', sse('done', { text: 'x' }));
    expect(new URL(answer.request!.url).pathname).toBe(CHAT_PATH);
    expect(answer.request!.headers.get('Accept')).toBe('text/event-stream');
    expect(answer.request!.body).toStrictEqual({
      meetingId: 'm1',
      transcript: '[0:00] Вы: Привет',
      title: 'Планёрка',
      summary: 'Договорились о релизе',
      messages: [{ role: 'user', content: 'Что решили?' }],
    });
  });

  it('leaves out a title and summary the record does not have', async () => {
    chat().open({ meetingId: 'm2', transcript: 'текст', title: null });
    const answer = await exchange('Вопрос', sse('done'));
    expect(answer.request!.body).toStrictEqual({
      meetingId: 'm2',
      transcript: 'текст',
      messages: [{ role: 'user', content: 'Вопрос' }],
    });
  });

  it.each([
    ['a question of only spaces', '   \n ', CONTEXT],
    ['a question without an open record', 'Вопрос', null],
  ])('sends nothing for %s', async (_, question, context) => {
    if (context === null) chat().close();
    await chat().send(question);
    expect(answers.answered).toHaveLength(0);
    expect(chat().messages).toStrictEqual([]);
  });

  it('refuses a second question while an answer is streaming', async () => {
    const first = answers.next();
    const sending = chat().send('Первый');
    await vi.waitFor(() => expect(first.request).toBeDefined());
    await chat().send('Второй');
    expect(answers.answered).toHaveLength(1);
    expect(shown().map((m) => m.text)).toStrictEqual(['Первый', '']);
    first.end();
    await sending;
  });
});

describe('the history sent back', () => {
  it('keeps every question and only the answers that said something without failing', async () => {
    await exchange('Первый', sse('chunk', { delta: 'Ответ один' }), sse('done'));
    await exchange('Второй', sse('error', { code: 'rate_limited' }));
    await exchange('Третий', sse('chunk', { delta: '   ' }), sse('done'));
    const last = await exchange('Четвёртый', sse('done'));
    expect(last.request!.body).toMatchObject({
      messages: [
        { role: 'user', content: 'Первый' },
        { role: 'assistant', content: 'Ответ один' },
        { role: 'user', content: 'Второй' },
        { role: 'user', content: 'Третий' },
        { role: 'user', content: 'Четвёртый' },
      ],
    });
    // The failed answer stays on screen; the blank ones are gone.
    expect(shown()).toStrictEqual([
      { role: 'user', text: 'Первый', failed: undefined },
      { role: 'assistant', text: 'Ответ один', failed: undefined },
      { role: 'user', text: 'Второй', failed: undefined },
      {
        role: 'assistant',
        text: 'Слишком много запросов. Подождите минуту и попробуйте снова.',
        failed: true,
      },
      { role: 'user', text: 'Третий', failed: undefined },
      { role: 'user', text: 'Четвёртый', failed: undefined },
    ]);
  });

  it('gives every message its own id, counted across conversations', async () => {
    await exchange('Раз', sse('chunk', { delta: 'a' }));
    const before = chat().messages.map((m) => m.id);
    chat().open(CONTEXT);
    await exchange('Два', sse('chunk', { delta: 'b' }));
    const after = chat().messages.map((m) => m.id);
    for (const id of [...before, ...after]) expect(id).toMatch(/^m\d+$/);
    expect(new Set([...before, ...after]).size).toBe(4);
  });
});

describe('streaming', () => {
  it('shows the answer as it arrives, split anywhere, and ignores the text of "done"', async () => {
    const answer = answers.next();
    const sending = chat().send('Итоги?');
    await vi.waitFor(() => expect(chat().isStreaming).toBe(true));
    answer.write('event: chunk\ndata: {"delta":"Прив');
    answer.write('ет"}\n\n');
    await vi.waitFor(() => expect(shown()[1]!.text).toBe('Привет'));
    expect(chat().isStreaming).toBe(true);
    answer.write(sse('ping', { delta: 'чужое' }) + sse('chunk', { delta: ', мир' }));
    answer.write(sse('done', { text: 'совсем другой текст' }));
    await sending;
    expect(shown()[1]).toStrictEqual({ role: 'assistant', text: 'Привет, мир', failed: undefined });
    expect(chat().isStreaming).toBe(false);
  });

  it('ends normally when the stream ends without "done"', async () => {
    await exchange('Итоги?', sse('chunk', { delta: 'Всё хорошо' }));
    expect(shown()[1]).toStrictEqual({ role: 'assistant', text: 'Всё хорошо', failed: undefined });
    expect(chat().isStreaming).toBe(false);
  });

  it('stopping keeps the text so far, takes nothing that arrives later, and aborts the request', async () => {
    // Even a body that goes on after the abort adds nothing.
    const answer = answers.next({ ignoresAbort: true });
    const sending = chat().send('Итоги?');
    answer.write(sse('chunk', { delta: 'Начало' }));
    await vi.waitFor(() => expect(shown()[1]!.text).toBe('Начало'));
    chat().stop();
    expect(chat().isStreaming).toBe(false);
    answer.write(sse('chunk', { delta: ' и продолжение' }) + sse('error', { code: 'rate_limited' }));
    answer.end();
    await sending;
    expect(answer.aborted()).toBe(true);
    expect(shown()).toStrictEqual([
      { role: 'user', text: 'Итоги?', failed: undefined },
      { role: 'assistant', text: 'Начало', failed: undefined },
    ]);
  });

  it('stopping before any text removes the empty answer', async () => {
    answers.next();
    const sending = chat().send('Итоги?');
    await vi.waitFor(() => expect(chat().isStreaming).toBe(true));
    chat().stop();
    await sending;
    expect(shown()).toStrictEqual([{ role: 'user', text: 'Итоги?', failed: undefined }]);
  });

  it.each([
    ['a new conversation', () => chat().open({ ...CONTEXT, meetingId: 'm9' })],
    ['closing', () => chat().close()],
  ])('%s aborts the running answer, whose late text goes nowhere', async (_, interrupt) => {
    const answer = answers.next({ ignoresAbort: true });
    const sending = chat().send('Итоги?');
    await vi.waitFor(() => expect(answer.request).toBeDefined());
    interrupt();
    answer.write(sse('chunk', { delta: 'опоздал' }));
    answer.end();
    await sending;
    expect(answer.aborted()).toBe(true);
    expect(chat().messages).toStrictEqual([]);
    expect(chat().isStreaming).toBe(false);
  });
});

describe('failed answers', () => {
  const FALLBACK = 'Не удалось получить ответ. Попробуйте ещё раз.';

  it.each<[string, Record<string, unknown>, string]>([
    [
      'rate_limited',
      { code: 'rate_limited', message: 'slow down' },
      'Слишком много запросов. Подождите минуту и попробуйте снова.',
    ],
    ['openai_unavailable', { code: 'openai_unavailable', message: 'x' }, 'Пустой ответ. Попробуйте ещё раз.'],
    [
      'chat_timeout',
      { code: 'chat_timeout', message: 'x' },
      'Ответ занял слишком долго. Попробуйте переспросить.',
    ],
    [
      'invalid_input with a message',
      { code: 'invalid_input', message: 'Слишком длинный вопрос' },
      'Слишком длинный вопрос',
    ],
    [
      'invalid_input without one',
      { code: 'invalid_input' },
      // An error event without a message carries "Ошибка чата", and that is the error's message.
      'Ошибка чата',
    ],
    ['another code with a message', { code: 'quota', message: 'Лимит исчерпан' }, 'Лимит исчерпан'],
    ['neither code nor message', {}, 'Ошибка чата'],
  ])('an error event with %s', async (_, data, text) => {
    await exchange('Вопрос', sse('chunk', { delta: 'Частично' }), sse('error', data));
    expect(shown()[1]).toStrictEqual({ role: 'assistant', text, failed: true });
    expect(chat().isStreaming).toBe(false);
  });

  it.each<[string, number, unknown, string]>([
    [
      'rate_limited',
      429,
      { code: 'rate_limited', message: 'Too many' },
      'Слишком много запросов. Подождите минуту и попробуйте снова.',
    ],
    ['invalid_input', 400, { code: 'invalid_input', message: 'Пустая расшифровка' }, 'Пустая расшифровка'],
    ['an unknown code', 502, { code: 'upstream', message: 'Сервис недоступен' }, 'Сервис недоступен'],
    ['a body that is not JSON', 500, '<html>Bad gateway</html>', 'Ошибка сети (500)'],
  ])('a refused request with %s', async (_, status, body, text) => {
    const answer = answers.next({ status, body });
    await chat().send('Вопрос');
    expect(answer.request).toBeDefined();
    expect(shown()[1]).toStrictEqual({ role: 'assistant', text, failed: true });
    expect(chat().isStreaming).toBe(false);
  });

  it.each([
    ['invalid_input', 'Не получилось обработать запрос.'],
    ['upstream', FALLBACK],
  ])('an error of code %s without any message gets its own fallback', (code, text) => {
    expect(chatErrorText(new ApiError(code, ' ', 400))).toBe(text);
  });

  it('a request that gets no answer at all shows the fallback', async () => {
    setTransport(() => Promise.reject('connection_refused'));
    await chat().send('Вопрос');
    expect(shown()[1]).toStrictEqual({ role: 'assistant', text: FALLBACK, failed: true });
  });
});
