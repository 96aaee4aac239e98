// What the note dialog's footer edits: the note's day (kept by the service) and its reminder (kept
// on this device), each in a field of its own that replaces the footer's buttons while it is open.
import { useState } from 'react';
import { apiRequest } from '../../shared/api/apiRequest';
import { useMeetingListStore } from '../meetings';
import { NOT_IN_FUTURE, readReminderField, reminderStartValue } from './reminderInput';
import { REMINDER_NOT_IN_FUTURE, removeReminder, setReminder } from './reminderStore';
import { useReminder } from './useReminder';

export const MOVE_FAILED_TEXT = 'Не удалось сохранить дату — проверьте сеть';
export const REMINDER_FAILED_TEXT = 'Не удалось сохранить напоминание';

export type Editing = 'none' | 'date' | 'reminder';

const notePath = (id: string) => `/v1/meeting/${encodeURIComponent(id)}`;

export interface NoteEdits {
  editing: Editing;
  dateValue: string;
  reminderValue: string;
  reminderAt: number | null;
  error: string | null;
  busy: boolean;
  setDateValue(value: string): void;
  setReminderValue(value: string): void;
  editDate(): void;
  editReminder(): void;
  cancel(): void;
  saveDate(): Promise<void>;
  saveReminder(): Promise<void>;
  dropReminder(): Promise<void>;
}

/** The edits of the note `id` (titled `title`, on the day `day`). */
export function useNoteEdits(id: string, title: string, day: string): NoteEdits {
  const [editing, setEditing] = useState<Editing>('none');
  const [dateValue, setDateValue] = useState('');
  const [reminderValue, setReminderValue] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [reminderAt, rereadReminder] = useReminder(id);

  const cancel = () => {
    setError(null);
    setEditing('none');
  };

  const editDate = () => {
    setError(null);
    setDateValue(day);
    setEditing('date');
  };

  async function saveDate() {
    setError(null);
    setBusy(true);
    try {
      await apiRequest(notePath(id), { method: 'PATCH', json: { noteDate: dateValue } });
    } catch {
      setError(MOVE_FAILED_TEXT);
      return;
    } finally {
      setBusy(false);
    }
    setEditing('none');
    await useMeetingListStore.getState().loadAll('VOICE_NOTE');
  }

  const editReminder = () => {
    setError(null);
    setReminderValue(reminderStartValue(reminderAt, day));
    setEditing('reminder');
  };

  async function saveReminder() {
    const read = readReminderField(reminderValue);
    if ('error' in read) {
      setError(read.error);
      return;
    }
    setError(null);
    setBusy(true);
    try {
      await setReminder(id, title, read.at);
    } catch (failure) {
      // The time may have passed while the field was open.
      setError((failure as Error)?.message === REMINDER_NOT_IN_FUTURE ? NOT_IN_FUTURE : REMINDER_FAILED_TEXT);
      return;
    } finally {
      setBusy(false);
    }
    rereadReminder();
    setEditing('none');
  }

  async function dropReminder() {
    setBusy(true);
    try {
      await removeReminder(id);
    } catch (failure) {
      console.warn('reminder not removed', failure);
    } finally {
      setBusy(false);
    }
    rereadReminder();
    cancel();
  }

  return {
    editing,
    dateValue,
    reminderValue,
    reminderAt,
    error,
    busy,
    setDateValue,
    setReminderValue,
    editDate,
    editReminder,
    cancel,
    saveDate,
    saveReminder,
    dropReminder,
  };
}
