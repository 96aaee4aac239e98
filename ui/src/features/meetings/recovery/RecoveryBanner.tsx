// The strip across the top of the main area while a left-behind recording waits for the user's
// choice. It wears the update banner's look (that banner's classes; the main page always loads both).
import { formatDuration } from '../records/formats';
import { recoveredSource } from '../session/recovered';
import { SOURCE_WORDS } from '../types';
import type { PendingJournal } from '../commands';
import { useRecoveryStore } from './recoveryStore';
import './recovery.css';

export function recoveryBannerText(journal: PendingJournal): string {
  const kind = SOURCE_WORDS[recoveredSource(journal)].toLowerCase();
  return `Найдена незавершённая запись (${kind}, ${formatDuration(journal.durationSec)})`;
}

/** Draws nothing unless a recording is offered, so the frame may always be given it. */
export function RecoveryBanner() {
  const journal = useRecoveryStore((s) => s.journal);
  const busy = useRecoveryStore((s) => s.busy);
  const error = useRecoveryStore((s) => s.error);
  if (!journal) return null;
  const { send, remove } = useRecoveryStore.getState();
  return (
    <div className="update-banner recovery-banner" role="status">
      <span className="update-banner__dot" aria-hidden="true" />
      <span className="update-banner__text">
        {recoveryBannerText(journal)}
        {error !== null && <span className="recovery-banner__error">{error}</span>}
      </span>
      <button type="button" className="button button--primary" disabled={busy} onClick={() => void send()}>
        Отправить
      </button>
      <button
        type="button"
        className="button button--secondary"
        disabled={busy}
        onClick={() => void remove()}
      >
        Удалить
      </button>
    </div>
  );
}
