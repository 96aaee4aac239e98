// One note: its text from the device copy (fetched and kept the first time, as every record is),
// and the ways to move it to another day, to be reminded of it, to ask about it and to delete it.
import { useEffect, useState } from 'react';
import { Dialog, DialogHeader, DialogTitle } from '../../shared/ui/Dialog';
import {
  loadRecordContent,
  readTranscript,
  tasksOf,
  transcriptText,
  useMeetingListStore,
  type MeetingDetail,
  type MeetingListItem,
} from '../meetings';
import { createdLine, noteDay } from './calendar';
import { NoteContent } from './NoteContent';
import { NOTE_CHAT_HEADING, useNoteChat } from './noteChat';
import { useNoteEdits } from './noteEdits';
import { NoteFooter } from './NoteFooter';
import { UNTITLED_NOTE } from './reminderStore';

export { MOVE_FAILED_TEXT, REMINDER_FAILED_TEXT } from './noteEdits';

export const NOTE_EXPIRED_TEXT =
  'Контент заметки был доставлен и удалён с сервера, а локальная копия не сохранилась (запись до версии 0.1.5).';

type Loaded = { detail: MeetingDetail } | { error: string };

async function loadNote(id: string): Promise<Loaded> {
  const result = await loadRecordContent(id);
  if ('detail' in result) return result;
  return { error: result.expired ? NOTE_EXPIRED_TEXT : result.error };
}

export interface NoteDialogProps {
  item: MeetingListItem;
  onClose(): void;
}

export function NoteDialog({ item, onClose }: NoteDialogProps) {
  const openChat = useNoteChat();
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  // The chat is open over this dialog: Escape and outside clicks are its own.
  const [overlaid, setOverlaid] = useState(false);
  const id = item.id;

  useEffect(() => {
    let alive = true;
    void loadNote(id).then((result) => alive && setLoaded(result));
    return () => {
      alive = false;
    };
  }, [id]);

  const detail = loaded && 'detail' in loaded ? loaded.detail : null;
  const transcript = readTranscript(detail);
  const title = (detail?.title ?? item.title)?.trim() || UNTITLED_NOTE;
  const edits = useNoteEdits(id, title, noteDay(item));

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

  return (
    <Dialog className="note-dialog" onClose={onClose} covered={overlaid}>
      <DialogHeader>
        <div className="dialog-header__heading">
          <DialogTitle className="dialog-header__title">{title}</DialogTitle>
          {/* The card's moment, so the heading and the card name the same minute. */}
          <div className="dialog-header__meta">{createdLine(item.createdAt || detail?.createdAt)}</div>
        </div>
      </DialogHeader>

      <div className="dialog-body">
        {loaded === null ? (
          <div className="dialog-loading">
            <span className="spinner" aria-label="Загрузка" />
          </div>
        ) : 'error' in loaded ? (
          <p className="dialog-error">{loaded.error}</p>
        ) : (
          <NoteContent detail={loaded.detail} transcript={transcript} />
        )}
      </div>

      {edits.error && (
        <p className="dialog-error note-dialog__error" role="alert">
          {edits.error}
        </p>
      )}
      <NoteFooter
        edits={edits}
        onChat={transcript.segments.length > 0 ? () => void chat() : null}
        onDelete={() => {
          void useMeetingListStore.getState().remove(id, item.source);
          onClose();
        }}
      />
    </Dialog>
  );
}
