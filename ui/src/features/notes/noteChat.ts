// The note dialog's way into the chat about a note. The chat belongs to a feature built on top of
// this one, which hands its opener in here; until it does, "Чат по заметке" opens nothing.
import { useSyncExternalStore } from 'react';
import type { RecordActionContext } from '../meetings';

export const NOTE_CHAT_HEADING = 'Чат по заметке';

export interface NoteChatContext extends RecordActionContext {
  /** The chat's heading for a note. */
  heading: string;
}

/** Opens the chat over the note dialog; resolves when it closes (until then the note dialog waits). */
export type NoteChatOpener = (context: NoteChatContext) => void | Promise<void>;

let provided: NoteChatOpener | null = null;
const listeners = new Set<() => void>();
const notify = () => listeners.forEach((listener) => listener());

/** Hands the chat's opener to the note dialog; returns the function that takes it back. */
export function provideNoteChat(open: NoteChatOpener): () => void {
  provided = open;
  notify();
  return () => {
    if (provided !== open) return;
    provided = null;
    notify();
  };
}

const subscribe = (listener: () => void) => {
  listeners.add(listener);
  return () => void listeners.delete(listener);
};

export function useNoteChat(): NoteChatOpener | null {
  return useSyncExternalStore(subscribe, () => provided);
}
