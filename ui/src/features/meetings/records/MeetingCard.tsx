// One recording in a section's list. Only a finished record opens; the others show how far the
// service has got, or why it gave up.
import { TrashIcon } from '../../../shared/ui/icons';
import type { MeetingListItem } from '../types';
import { cardMeta, failureReason, statusView } from './formats';
import { useMeetingListStore } from './listStore';

export function MeetingCard({ item, onOpen }: { item: MeetingListItem; onOpen(): void }) {
  const { label, tone } = statusView(item);
  const openable = item.status === 'DONE';
  const title = item.title?.trim() || 'Без названия';
  const body = (
    <>
      <span className="meeting-card__title" title={title}>
        {title}
      </span>
      <span className="meeting-card__meta">{cardMeta(item)}</span>
      {item.status === 'FAILED' && (
        <span className="meeting-card__failure">{failureReason(item.failureCode)}</span>
      )}
    </>
  );
  return (
    <li
      className={`meeting-card${openable ? ' meeting-card--open' : ''}`}
      onClick={openable ? onOpen : undefined}
    >
      {openable ? (
        // The whole card opens the record; this button is what the keyboard reaches.
        <button type="button" className="meeting-card__main">
          {body}
        </button>
      ) : (
        <div className="meeting-card__main">{body}</div>
      )}
      <span className={`meeting-card__status meeting-card__status--${tone}`}>
        {tone === 'pending' && <span className="spinner meeting-card__spinner" aria-hidden="true" />}
        {label}
      </span>
      <button
        type="button"
        className="icon-button meeting-card__delete"
        title="Удалить"
        aria-label="Удалить"
        onClick={(event) => {
          event.stopPropagation();
          void useMeetingListStore.getState().remove(item.id, item.source);
        }}
      >
        <TrashIcon />
      </button>
    </li>
  );
}
