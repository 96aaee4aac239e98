// The record dialog's way into the chat about a record and the sending of its tasks to Asana. Those
// dialogs belong to a feature built on top of this one, which hands its handlers in here; until it
// does, the buttons keep their enabled and disabled states and a click opens nothing.
import { useSyncExternalStore } from 'react';
import type { MeetingDetail, MeetingTask } from '../types';

export interface RecordActionContext {
  meetingId: string;
  /** The record as shown (the device copy, or the service's answer). */
  detail: MeetingDetail;
  /** The transcript as text, with the speaker names as currently given. */
  transcriptText: string;
  tasks: MeetingTask[];
}

/** What a finished sending dialog reports when tasks went out. */
export interface AsanaSent {
  projectName: string | null;
}

export interface RecordActions {
  /** Opens the chat over the record dialog; resolves when it closes (until then the record dialog stays). */
  openChat?(context: RecordActionContext): void | Promise<void>;
  /** Opens the sending dialog; resolves when it closes, with what was sent or nothing. */
  sendToAsana?(context: RecordActionContext): void | Promise<AsanaSent | null | void>;
}

let provided: RecordActions = {};
const listeners = new Set<() => void>();
const notify = () => listeners.forEach((listener) => listener());

/** Hands the dialogs' handlers to the record dialog; returns the function that takes them back. */
export function provideRecordActions(actions: RecordActions): () => void {
  provided = actions;
  notify();
  return () => {
    if (provided !== actions) return;
    provided = {};
    notify();
  };
}

const subscribe = (listener: () => void) => {
  listeners.add(listener);
  return () => void listeners.delete(listener);
};

export function useRecordActions(): RecordActions {
  return useSyncExternalStore(subscribe, () => provided);
}
