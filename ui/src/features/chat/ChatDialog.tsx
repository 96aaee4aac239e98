// The chat about a record, over its dialog: ready questions to start with, the conversation, and a
// question field that grows with what is typed.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { Dialog, DialogHeader, DialogTitle } from '../../shared/ui/Dialog';
import { ArrowUpMark, SparkleMark, StopIcon } from '../../shared/ui/icons';
import { useChatStore, type ChatMessage } from './chatStore';
import './chat.css';

export const CHAT_INTRO =
  'Спросите что угодно по этому созвону — задачи, договорённости, кто что обещал. Ответ опирается только на запись встречи.';

export const READY_QUESTIONS = [
  'Какие у меня задачи по этой встрече?',
  'Краткие итоги созвона',
  'Какие договорённости и сроки?',
] as const;

/** How tall the question field may grow before it scrolls. */
export const INPUT_MAX_HEIGHT = 120;

const store = () => useChatStore.getState();

function Message({ message, streaming }: { message: ChatMessage; streaming: boolean }) {
  const waiting = message.role === 'assistant' && message.text === '' && streaming;
  const kind = message.role === 'user' ? 'user' : message.failed ? 'failed' : 'assistant';
  return (
    <div className={`chat-message chat-message--${kind}`} role={message.failed ? 'alert' : undefined}>
      {waiting ? (
        <span className="chat-dots" aria-label="Ответ пишется">
          <span />
          <span />
          <span />
        </span>
      ) : (
        message.text
      )}
    </div>
  );
}

export interface ChatDialogProps {
  heading: string;
  /** The record's title; "Без названия" stands in when it has none. */
  title: string | null;
  onClose(): void;
}

export function ChatDialog({ heading, title, onClose }: ChatDialogProps) {
  const messages = useChatStore((s) => s.messages);
  const streaming = useChatStore((s) => s.isStreaming);
  const [draft, setDraft] = useState('');
  const listRef = useRef<HTMLDivElement>(null);
  const inputRef = useRef<HTMLTextAreaElement>(null);

  useEffect(() => inputRef.current?.focus(), []);

  useLayoutEffect(() => {
    const list = listRef.current;
    if (list) list.scrollTop = list.scrollHeight;
  }, [messages]);

  // One line high at rest; grows with the text up to the limit, then scrolls inside.
  useLayoutEffect(() => {
    const input = inputRef.current;
    if (!input) return;
    input.style.height = 'auto';
    // The content height leaves out the borders, which the field's own height includes.
    const borders = input.offsetHeight - input.clientHeight;
    input.style.height = `${Math.min(input.scrollHeight + borders, INPUT_MAX_HEIGHT)}px`;
  }, [draft]);

  // Back in the field once an answer has ended (it is disabled while one streams).
  useEffect(() => {
    if (!streaming) inputRef.current?.focus();
  }, [streaming]);

  const ask = (question: string) => {
    if (question.trim() === '' || streaming) return;
    setDraft('');
    void store().send(question);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== 'Enter' || event.shiftKey || event.nativeEvent.isComposing) return;
    event.preventDefault();
    ask(draft);
  };

  return (
    <Dialog className="chat-dialog" onClose={onClose} over>
      <DialogHeader className="chat-dialog__header" closeClassName="icon-button chat-dialog__close">
        <span className="chat-dialog__mark" aria-hidden="true">
          <SparkleMark size={18} />
        </span>
        <div className="chat-dialog__heading">
          <DialogTitle className="chat-dialog__title">{heading}</DialogTitle>
          <div className="chat-dialog__subtitle">{title ?? 'Без названия'}</div>
        </div>
      </DialogHeader>

      <div className="chat-dialog__messages" ref={listRef} aria-live="polite">
        {messages.length === 0 ? (
          <div className="chat-intro">
            <p className="chat-intro__text">{CHAT_INTRO}</p>
            <div className="chat-intro__questions">
              {READY_QUESTIONS.map((question) => (
                <button
                  key={question}
                  type="button"
                  className="chat-question"
                  disabled={streaming}
                  onClick={() => ask(question)}
                >
                  {question}
                </button>
              ))}
            </div>
          </div>
        ) : (
          messages.map((message) => <Message key={message.id} message={message} streaming={streaming} />)
        )}
      </div>

      <div className="chat-dialog__composer">
        <textarea
          ref={inputRef}
          className="chat-input"
          rows={1}
          placeholder="Спросите по созвону…"
          aria-label="Вопрос"
          value={draft}
          disabled={streaming}
          onChange={(event) => setDraft(event.target.value)}
          onKeyDown={onKeyDown}
        />
        {streaming ? (
          <button
            type="button"
            className="chat-send chat-send--stop"
            title="Остановить"
            aria-label="Остановить"
            onClick={() => store().stop()}
          >
            <StopIcon size={12} />
          </button>
        ) : (
          <button
            type="button"
            className="chat-send"
            title="Отправить"
            aria-label="Отправить"
            disabled={draft.trim() === ''}
            onClick={() => ask(draft)}
          >
            <ArrowUpMark size={16} />
          </button>
        )}
      </div>
    </Dialog>
  );
}
