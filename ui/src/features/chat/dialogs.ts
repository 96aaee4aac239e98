// Which of this feature's dialogs is open over a record, and the ways other features open them. An
// opening resolves when its dialog closes, so the record dialog underneath knows when the keys and
// clicks are its own again.
import { create } from 'zustand';
import type { AsanaSent, MeetingTask, RecordActionContext, RecordActions } from '../meetings';
import { useChatStore, type ChatContext } from './chatStore';

export const CALL_CHAT_HEADING = 'Чат по созвону';
export const NOTE_CHAT_HEADING = 'Чат по заметке';

interface OpenChat {
  heading: string;
  title: string | null;
  closed(): void;
}

export interface AsanaSendRequest {
  meetingId: string;
  /** The record's tasks in its own order. */
  tasks: MeetingTask[];
}

interface OpenAsana extends AsanaSendRequest {
  closed(sent: AsanaSent | null): void;
}

interface DialogsState {
  chat: OpenChat | null;
  asana: OpenAsana | null;
}

export const useChatDialogs = create<DialogsState>()(() => ({ chat: null, asana: null }));

/** Opens the chat about a record; resolves once it is closed. A chat already open is closed first. */
export function openChat(context: ChatContext, heading: string = CALL_CHAT_HEADING): Promise<void> {
  closeChat();
  return new Promise((resolve) => {
    useChatStore.getState().open(context);
    useChatDialogs.setState({
      chat: { heading, title: context.title?.trim() || null, closed: () => resolve() },
    });
  });
}

/** Closes the chat, stopping an answer that is still being written. */
export function closeChat(): void {
  const { chat } = useChatDialogs.getState();
  if (!chat) return;
  useChatStore.getState().close();
  useChatDialogs.setState({ chat: null });
  chat.closed();
}

/** Opens the sending dialog; resolves when it closes, with where the tasks went or null. */
export function openAsanaSend(request: AsanaSendRequest): Promise<AsanaSent | null> {
  closeAsanaSend(null);
  return new Promise((resolve) => {
    useChatDialogs.setState({ asana: { ...request, closed: resolve } });
  });
}

export function closeAsanaSend(sent: AsanaSent | null): void {
  const { asana } = useChatDialogs.getState();
  if (!asana) return;
  useChatDialogs.setState({ asana: null });
  asana.closed(sent);
}

/** The chat's view of a record as the record dialog shows it. */
export function chatContextOf(record: RecordActionContext): ChatContext {
  const summary = record.detail.summary?.text;
  return {
    meetingId: record.meetingId,
    transcript: record.transcriptText,
    title: record.detail.title ?? null,
    summary: typeof summary === 'string' ? summary : null,
  };
}

/** What the record dialog's "Чат по созвону" and "Отправить в Asana" open. */
export const chatRecordActions: RecordActions = {
  openChat: (record) => openChat(chatContextOf(record)),
  sendToAsana: (record) => openAsanaSend({ meetingId: record.meetingId, tasks: record.tasks }),
};

/** For tests: nothing open, and whoever waits is told so. */
export function resetChatDialogsForTest(): void {
  closeChat();
  closeAsanaSend(null);
}
