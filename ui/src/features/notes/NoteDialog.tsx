// One note: its text from the device copy (fetched and kept the first time, as every record is),
// and the ways to move it to another day, to be reminded of it, to ask about it and to delete it.
import { useCallback, useEffect, useId, useRef, useState } from 'react';
import { apiRequest } from '../../shared/api/apiRequest';
import { ChatIcon, CloseIcon } from '../../shared/ui/icons';
import {
  loadRecordContent,
  readTranscript,
  tasksOf,
  transcriptText,
  useMeetingListStore,
  type MeetingDetail,
  type MeetingListItem,
} from '../meetings';
import { createdLine, noteDay, readDateKey, reminderLabel } from './calendar';
import { BellMark, CalendarMark } from './marks';
import { NoteContent } from './NoteContent';
import { NOTE_CHAT_HEADING, useNoteChat } from './noteChat';
import { NOT_IN_FUTURE, readReminderField, reminderStartValue } from './reminderInput';
import {
  REMINDER_NOT_IN_FUTURE,
  UNTITLED_NOTE,
  getReminder,
  removeReminder,
  setReminder,
  subscribeReminders,
} from './reminderStore';

export const NOTE_EXPIRED_TEXT =
  'Контент заметки был доставлен и удалён с сервера, а локальная копия не сохранилась (запись до версии 0.1.5).';
export const MOVE_FAILED_TEXT = 'Не удалось сохранить дату — проверьте сеть';
export const REMINDER_FAILED_TEXT = 'Не удалось сохранить напоминание';

type Loaded = { detail: MeetingDetail } | { error: string };
type Footer = 'normal' | 'date' | 'reminder';

const notePath = (id: string) => `/v1/meeting/${encodeURIComponent(id)}`;

async function loadNote(id: string): Promise<Loaded> {
  const result = await loadRecordContent(id);
  if ('detail' in result) return result;
  return { error: result.expired ? NOTE_EXPIRED_TEXT : result.error };
}

/** The note's reminder time as the file holds it, kept current while the dialog is open. */
function useReminder(noteId: string): [number | null, () => void] {
  const [at, setAt] = useState<number | null>(null);
  const alive = useRef(true);
  const reread = useCallback(() => {
    void getReminder(noteId).then((value) => alive.current && setAt(value));
  }, [noteId]);
  useEffect(() => {
    alive.current = true;
    reread();
    const unsubscribe = subscribeReminders(reread);
    return () => {
      alive.current = false;
      unsubscribe();
    };
  }, [reread]);
  return [at, reread];
}

export interface NoteDialogProps {
  item: MeetingListItem;
  onClose(): void;
}

export function NoteDialog({ item, onClose }: NoteDialogProps) {
  const openChat = useNoteChat();
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [footer, setFooter] = useState<Footer>('normal');
  const [dateValue, setDateValue] = useState('');
  const [reminderValue, setReminderValue] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [reminderAt, rereadReminder] = useReminder(item.id);
  // The chat is open over this dialog: Escape and outside clicks are its own.
  const [overlaid, setOverlaid] = useState(false);
  const dialogRef = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const id = item.id;

  useEffect(() => {
    let alive = true;
    void loadNote(id).then((result) => alive && setLoaded(result));
    return () => {
      alive = false;
    };
  }, [id]);

  useEffect(() => dialogRef.current?.focus(), []);
  useEffect(() => {
    if (overlaid) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [onClose, overlaid]);

  const detail = loaded && 'detail' in loaded ? loaded.detail : null;
  const transcript = readTranscript(detail);
  const hasSegments = transcript.segments.length > 0;
  const title = (detail?.title ?? item.title)?.trim() || UNTITLED_NOTE;
  const day = noteDay(item);

  const backToNormal = () => {
    setError(null);
    setFooter('normal');
  };

  const editDate = () => {
    setError(null);
    setDateValue(day);
    setFooter('date');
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
    setFooter('normal');
    await useMeetingListStore.getState().loadAll('VOICE_NOTE');
  }

  const editReminder = () => {
    setError(null);
    setReminderValue(reminderStartValue(reminderAt, day));
    setFooter('reminder');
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
    setFooter('normal');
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
    backToNormal();
  }

  const chat = async () => {
    if (!openChat || !detail) return;
    setOverlaid(true);
    try {
      await openChat({
        meetingId: id,
        detail,
        // Notes have no speaker names of their own: the chat reads the default labels.
        transcriptText: transcriptText(transcript),
        tasks: tasksOf(detail.summary),
        heading: NOTE_CHAT_HEADING,
      });
    } catch (failure) {
      console.error('the note chat failed', failure);
    } finally {
      setOverlaid(false);
    }
  };

  let footerContent;
  if (footer === 'date') {
    footerContent = (
      <>
        <input
          type="date"
          className="note-field"
          aria-label="Дата заметки"
          value={dateValue}
          onChange={(event) => setDateValue(event.target.value)}
        />
        <button
          type="button"
          className="button button--primary"
          disabled={busy || readDateKey(dateValue) === null}
          onClick={() => void saveDate()}
        >
          Сохранить
        </button>
        <button type="button" className="button button--ghost" onClick={backToNormal}>
          Отмена
        </button>
      </>
    );
  } else if (footer === 'reminder') {
    footerContent = (
      <>
        <input
          type="datetime-local"
          className="note-field"
          aria-label="Время напоминания"
          value={reminderValue}
          onChange={(event) => setReminderValue(event.target.value)}
        />
        <button
          type="button"
          className="button button--primary"
          disabled={busy}
          onClick={() => void saveReminder()}
        >
          Сохранить
        </button>
        {reminderAt !== null && (
          <button
            type="button"
            className="button button--secondary"
            disabled={busy}
            onClick={() => void dropReminder()}
          >
            Убрать
          </button>
        )}
        <button type="button" className="button button--ghost" onClick={backToNormal}>
          Отмена
        </button>
      </>
    );
  } else {
    footerContent = (
      <>
        <button type="button" className="button button--secondary" onClick={editDate}>
          <CalendarMark />
          Изменить дату
        </button>
        <button type="button" className="button button--secondary" onClick={editReminder}>
          <BellMark />
          {reminderAt !== null ? `Напоминание: ${reminderLabel(reminderAt)}` : 'Напомнить'}
        </button>
        {hasSegments && (
          <button type="button" className="button button--secondary" onClick={() => void chat()}>
            <ChatIcon size={16} />
            {NOTE_CHAT_HEADING}
          </button>
        )}
        <button
          type="button"
          className="button note-danger note-dialog__delete"
          onClick={() => {
            void useMeetingListStore.getState().remove(id, item.source);
            onClose();
          }}
        >
          Удалить
        </button>
      </>
    );
  }

  return (
    <div
      className="note-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget && !overlaid) onClose();
      }}
    >
      <div
        className="note-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        ref={dialogRef}
      >
        <header className="note-dialog__header">
          <div className="note-dialog__heading">
            <h2 className="note-dialog__title" id={titleId}>
              {title}
            </h2>
            {/* The card's moment, so the heading and the card name the same minute. */}
            <div className="note-dialog__meta">{createdLine(item.createdAt || detail?.createdAt)}</div>
          </div>
          <button
            type="button"
            className="icon-button"
            title="Закрыть"
            aria-label="Закрыть"
            onClick={onClose}
          >
            <CloseIcon size={16} />
          </button>
        </header>

        <div className="note-dialog__body">
          {loaded === null ? (
            <div className="note-dialog__loading">
              <span className="spinner" aria-label="Загрузка" />
            </div>
          ) : 'error' in loaded ? (
            <p className="note-error">{loaded.error}</p>
          ) : (
            <NoteContent detail={loaded.detail} transcript={transcript} />
          )}
        </div>

        {error && (
          <p className="note-error note-dialog__error" role="alert">
            {error}
          </p>
        )}
        <footer className="note-dialog__footer">{footerContent}</footer>
      </div>
    </div>
  );
}
