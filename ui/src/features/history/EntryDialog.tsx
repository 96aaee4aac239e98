import { useEffect, useId, useRef } from 'react';
import { CloseIcon } from '../../shared/ui/icons';
import { useCopy } from './copy';
import { useHistoryStore, type HistoryEntry } from './historyStore';
import { dialogMeta, rawTextOf, shownText } from './historyView';

function TextColumn({ title, text, muted = false }: { title: string; text: string; muted?: boolean }) {
  return (
    <section className="history-column" aria-label={title}>
      <h3 className="history-column__title">{title}</h3>
      <p className={`history-column__text${muted ? ' history-column__text--muted' : ''}`}>
        {text.trim() === '' ? '—' : text}
      </p>
    </section>
  );
}

function CopyButton({ label, text }: { label: string; text: string }) {
  const [copied, copy] = useCopy();
  return (
    <button type="button" className="button button--secondary" onClick={() => copy(text)}>
      {copied ? 'Скопировано ✓' : label}
    </button>
  );
}

export interface EntryDialogProps {
  entry: HistoryEntry;
  onClose(): void;
}

/** One dictation in full: both texts side by side when clean-up changed anything. */
export function EntryDialog({ entry, onClose }: EntryDialogProps) {
  const remove = useHistoryStore((s) => s.remove);
  const dialogRef = useRef<HTMLDivElement>(null);
  const titleId = useId();

  useEffect(() => dialogRef.current?.focus(), []);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [onClose]);

  const clean = shownText(entry);
  const raw = rawTextOf(entry);
  // Whitespace the service added or dropped at the ends is no edit worth a second column.
  const twoColumns = raw.trim() !== clean.trim();

  return (
    <div
      className="history-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div
        className="history-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        ref={dialogRef}
      >
        <header className="history-dialog__header">
          <div>
            <div className="history-dialog__caption" id={titleId}>
              Запись
            </div>
            <div className="history-dialog__meta">{dialogMeta(entry)}</div>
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
        <footer className="history-dialog__footer">
          <CopyButton label={twoColumns ? 'Копировать чистовик' : 'Копировать'} text={clean} />
          {twoColumns && <CopyButton label="Копировать сырой" text={raw} />}
          <button
            type="button"
            className="button history-danger history-dialog__delete"
            onClick={() => {
              remove(entry.id);
              onClose();
            }}
          >
            Удалить
          </button>
        </footer>
      </div>
    </div>
  );
}
