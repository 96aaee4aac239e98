// The note dialog's footer: the note's actions, or the field that changes its day or its reminder.
import { DialogFooter } from '../../shared/ui/Dialog';
import { BellMark, CalendarMark, ChatIcon } from '../../shared/ui/icons';
import { readDateKey, reminderLabel } from './calendar';
import { NOTE_CHAT_HEADING } from './noteChat';
import type { NoteEdits } from './noteEdits';

export interface NoteFooterProps {
  edits: NoteEdits;
  /** Null when the note has nothing to ask about. */
  onChat: (() => void) | null;
  onDelete(): void;
}

function Cancel({ edits }: { edits: NoteEdits }) {
  return (
    <button type="button" className="button button--ghost" onClick={edits.cancel}>
      Отмена
    </button>
  );
}

function DateField({ edits }: { edits: NoteEdits }) {
  return (
    <>
      <input
        type="date"
        className="note-field"
        aria-label="Дата заметки"
        value={edits.dateValue}
        onChange={(event) => edits.setDateValue(event.target.value)}
      />
      <button
        type="button"
        className="button button--primary"
        disabled={edits.busy || readDateKey(edits.dateValue) === null}
        onClick={() => void edits.saveDate()}
      >
        Сохранить
      </button>
      <Cancel edits={edits} />
    </>
  );
}

function ReminderField({ edits }: { edits: NoteEdits }) {
  return (
    <>
      <input
        type="datetime-local"
        className="note-field"
        aria-label="Время напоминания"
        value={edits.reminderValue}
        onChange={(event) => edits.setReminderValue(event.target.value)}
      />
      <button
        type="button"
        className="button button--primary"
        disabled={edits.busy}
        onClick={() => void edits.saveReminder()}
      >
        Сохранить
      </button>
      {edits.reminderAt !== null && (
        <button
          type="button"
          className="button button--secondary"
          disabled={edits.busy}
          onClick={() => void edits.dropReminder()}
        >
          Убрать
        </button>
      )}
      <Cancel edits={edits} />
    </>
  );
}

function Actions({ edits, onChat, onDelete }: NoteFooterProps) {
  return (
    <>
      <button type="button" className="button button--secondary" onClick={edits.editDate}>
        <CalendarMark />
        Изменить дату
      </button>
      <button type="button" className="button button--secondary" onClick={edits.editReminder}>
        <BellMark />
        {edits.reminderAt !== null ? `Напоминание: ${reminderLabel(edits.reminderAt)}` : 'Напомнить'}
      </button>
      {onChat && (
        <button type="button" className="button button--secondary" onClick={onChat}>
          <ChatIcon size={16} />
          {NOTE_CHAT_HEADING}
        </button>
      )}
      <button type="button" className="button button--danger dialog-footer__end" onClick={onDelete}>
        Удалить
      </button>
    </>
  );
}

export function NoteFooter(props: NoteFooterProps) {
  const { edits } = props;
  return (
    <DialogFooter className="note-dialog__footer">
      {edits.editing === 'date' ? (
        <DateField edits={edits} />
      ) : edits.editing === 'reminder' ? (
        <ReminderField edits={edits} />
      ) : (
        <Actions {...props} />
      )}
    </DialogFooter>
  );
}
