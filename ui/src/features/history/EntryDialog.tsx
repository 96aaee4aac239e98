import { CopyButton } from '../../shared/ui/CopyButton';
import { Dialog, DialogFooter, DialogHeader, DialogTitle } from '../../shared/ui/Dialog';
import { useHistoryStore, type HistoryEntry } from './historyStore';
import { dialogMeta, rawTextOf, shownText } from './historyView';

function TextColumn({ title, text, muted = false }: { title: string; text: string; muted?: boolean }) {
  return (
    <section className="history-column" aria-label={title}>
      <h3 className="history-column__title">{title}</h3>
      <p className={`dialog-text${muted ? ' history-column__text--muted' : ''}`}>
        {text.trim() === '' ? '—' : text}
      </p>
    </section>
  );
}

export interface EntryDialogProps {
  entry: HistoryEntry;
  onClose(): void;
}

/** One dictation in full: both texts side by side when clean-up changed anything. */
export function EntryDialog({ entry, onClose }: EntryDialogProps) {
  const remove = useHistoryStore((s) => s.remove);
  const clean = shownText(entry);
  const raw = rawTextOf(entry);
  // Whitespace the service added or dropped at the ends is no edit worth a second column.
  const twoColumns = raw.trim() !== clean.trim();

  return (
    <Dialog className="history-dialog" onClose={onClose}>
      <DialogHeader>
        <div>
          <DialogTitle as="div" className="history-dialog__caption">
            Запись
          </DialogTitle>
          <div className="history-dialog__meta">{dialogMeta(entry)}</div>
        </div>
      </DialogHeader>
      {entry.notPasted && (
        <p className="history-dialog__warning">
          Текст не был вставлен: ни одна программа его не приняла. Он остался в буфере обмена.
        </p>
      )}
      {entry.cleanupFailed && (
        <p className="history-dialog__warning">
          Очистка не выполнена — показан распознанный текст без редактуры.
        </p>
      )}
      <div className={`history-dialog__body${twoColumns ? ' history-dialog__body--two' : ''}`}>
        {twoColumns ? (
          <>
            <TextColumn title="Распознавание" text={raw} muted />
            <TextColumn title="Чистовик" text={clean} />
          </>
        ) : (
          <TextColumn title="Текст" text={clean} />
        )}
      </div>
      <DialogFooter>
        <CopyButton look="text" label={twoColumns ? 'Копировать чистовик' : 'Копировать'} text={clean} />
        {twoColumns && <CopyButton look="text" label="Копировать сырой" text={raw} />}
        <button
          type="button"
          className="button button--danger dialog-footer__end"
          onClick={() => {
            remove(entry.id);
            onClose();
          }}
        >
          Удалить
        </button>
      </DialogFooter>
    </Dialog>
  );
}
