// The chat dialog as the user meets it: opening and closing, the ready questions, the keys of the
// question field, the stop button, and how answers look while and after they stream.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../../shared/api/transport';
import { INPUT_MAX_HEIGHT, READY_QUESTIONS } from './ChatDialog';
import { ChatDialogs } from './ChatDialogs';
import { useChatStore, type ChatContext } from './chatStore';
import { NOTE_CHAT_HEADING, openChat, resetChatDialogsForTest } from './dialogs';
import { sse, streamedAnswers } from './testChat';

const CONTEXT: ChatContext = { meetingId: 'm1', transcript: 'Вы: Привет', title: 'Планёрка', summary: null };

let answers: ReturnType<typeof streamedAnswers>;

beforeEach(() => {
  answers = streamedAnswers();
});

afterEach(() => {
  cleanup();
  resetChatDialogsForTest();
  setTransport(null);
});

function openDialog(context = CONTEXT, heading?: string) {
  render(<ChatDialogs />);
  let closed = false;
  act(() => {
    void openChat(context, heading).then(() => {
      closed = true;
    });
  });
  return { dialog: screen.getByRole('dialog'), closed: () => closed };
}

const input = () => screen.getByPlaceholderText('Спросите по созвону…') as HTMLTextAreaElement;
const questionsSent = () =>
  answers.answered.map((a) => (a.request!.body as { messages: unknown[] }).messages.at(-1));

describe('opening and closing', () => {
  it('shows the heading, the record title, the intro and the ready questions', () => {
    openDialog();
    expect(screen.getByRole('heading', { name: 'Чат по созвону' })).toBeTruthy();
    expect(screen.getByText('Планёрка')).toBeTruthy();
    expect(screen.getByText(/Спросите что угодно по этому созвону/)).toBeTruthy();
    for (const question of READY_QUESTIONS)
      expect(screen.getByRole('button', { name: question })).toBeTruthy();
  });

  it('carries the notes’ heading and stands in for a missing title', () => {
    openDialog({ ...CONTEXT, title: '  ' }, NOTE_CHAT_HEADING);
    expect(screen.getByRole('heading', { name: 'Чат по заметке' })).toBeTruthy();
    expect(screen.getByText('Без названия')).toBeTruthy();
  });

  it.each([
    ['Escape', () => fireEvent.keyDown(window, { key: 'Escape' })],
    ['the close button', () => fireEvent.click(screen.getByRole('button', { name: 'Закрыть' }))],
    ['a click outside', () => fireEvent.mouseDown(document.querySelector('.dialog-backdrop')!)],
  ])('%s closes it, stops the answer and forgets the conversation', async (_, close) => {
    const { closed } = openDialog();
    const answer = answers.next();
    fireEvent.click(screen.getByRole('button', { name: READY_QUESTIONS[0] }));
    await waitFor(() => expect(answer.request).toBeDefined());
    act(close);
    expect(screen.queryByRole('dialog')).toBeNull();
    await waitFor(() => expect(closed()).toBe(true));
    expect(answer.aborted()).toBe(true);
    expect(useChatStore.getState()).toMatchObject({ context: null, messages: [], isStreaming: false });
  });

  it('a click inside the dialog keeps it open', () => {
    openDialog();
    fireEvent.mouseDown(screen.getByText('Планёрка'));
    expect(screen.getByRole('dialog')).toBeTruthy();
  });
});

describe('asking', () => {
  it('a ready question sends itself', async () => {
    openDialog();
    answers.next().end();
    fireEvent.click(screen.getByRole('button', { name: 'Краткие итоги созвона' }));
    await waitFor(() =>
      expect(questionsSent()).toStrictEqual([{ role: 'user', content: 'Краткие итоги созвона' }]),
    );
  });

  it('Enter sends the question, Shift+Enter starts a new line', async () => {
    const user = userEvent.setup();
    openDialog();
    const answer = answers.next();
    await user.type(input(), 'Первая строка{Shift>}{Enter}{/Shift}вторая');
    expect(input().value).toBe('Первая строка\nвторая');
    expect(answers.answered).toHaveLength(0);
    await user.keyboard('{Enter}');
    await waitFor(() =>
      expect(questionsSent()).toStrictEqual([{ role: 'user', content: 'Первая строка\nвторая' }]),
    );
    expect(input().value).toBe('');
    answer.end();
  });

  it('the send button waits for text; spaces are not a question', async () => {
    const user = userEvent.setup();
    openDialog();
    const send = () => screen.getByRole('button', { name: 'Отправить' });
    expect(send().hasAttribute('disabled')).toBe(true);
    await user.type(input(), '   ');
    expect(send().hasAttribute('disabled')).toBe(true);
    await user.keyboard('{Enter}');
    expect(answers.answered).toHaveLength(0);
    await user.type(input(), 'Кто отвечает?');
    expect(send().hasAttribute('disabled')).toBe(false);
  });

  it('the field grows with its text up to its limit', async () => {
    const user = userEvent.setup();
    // The page has no layout here; the field's content height is what the test says it is.
    let contentHeight = 20;
    Object.defineProperty(HTMLTextAreaElement.prototype, 'scrollHeight', {
      configurable: true,
      get: () => contentHeight,
    });
    try {
      openDialog();
      contentHeight = 60;
      await user.type(input(), 'а');
      expect(input().style.height).toBe('60px');
      contentHeight = 400;
      await user.type(input(), 'б');
      expect(input().style.height).toBe(`${INPUT_MAX_HEIGHT}px`);
    } finally {
      delete (HTMLTextAreaElement.prototype as { scrollHeight?: number }).scrollHeight;
    }
  });
});

describe('while an answer streams', () => {
  it('shows pulsing dots, then the text; the field waits and the round button stops', async () => {
    openDialog();
    const answer = answers.next();
    fireEvent.click(screen.getByRole('button', { name: READY_QUESTIONS[1] }));
    expect(await screen.findByLabelText('Ответ пишется')).toBeTruthy();
    expect(input().disabled).toBe(true);
    expect(screen.queryByRole('button', { name: 'Отправить' })).toBeNull();

    answer.write(sse('chunk', { delta: 'Обсудили релиз' }));
    expect(await screen.findByText('Обсудили релиз')).toBeTruthy();
    expect(screen.queryByLabelText('Ответ пишется')).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Остановить' }));
    expect(screen.getByText('Обсудили релиз').className).toBe('chat-message chat-message--assistant');
    expect(input().disabled).toBe(false);
    expect(screen.getByRole('button', { name: 'Отправить' })).toBeTruthy();
    expect(answer.aborted()).toBe(true);
  });

  it('a failed answer stays in red', async () => {
    openDialog();
    const answer = answers.next();
    fireEvent.click(screen.getByRole('button', { name: READY_QUESTIONS[2] }));
    answer.write(sse('error', { code: 'chat_timeout' }));
    const failed = await screen.findByRole('alert');
    expect(failed.textContent).toBe('Ответ занял слишком долго. Попробуйте переспросить.');
    expect(failed.className).toContain('chat-message--failed');
    // The user's question sits on the other side.
    expect(screen.getByText(READY_QUESTIONS[2]).className).toContain('chat-message--user');
  });
});
