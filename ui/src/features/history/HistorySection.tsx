import { useCallback, useState } from 'react';
import { clockTime } from '../../shared/russianDates';
import { MicIcon, SearchIcon, StopIcon, TrashIcon } from '../../shared/ui/icons';
import { CopyButton } from '../../shared/ui/CopyButton';
import { HotkeyHint } from '../settings';
import { useDictationControls, useDictationPhase, type DictationControls } from './dictationControls';
import { EntryDialog } from './EntryDialog';
import { useHistoryStore, type HistoryEntry } from './historyStore';
import {
  cardMeta,
  filterEntries,
  formatDuration,
  groupEntries,
  inRange,
  shownText,
  type HistoryRange,
} from './historyView';
import { useKeptDictations, type KeptDictationControls, type UnsentDictation } from './keptDictations';
import './history.css';

const RANGES: readonly { id: HistoryRange; label: string }[] = [
  { id: 'today', label: 'Сегодня' },
  { id: 'week', label: '7 дней' },
  { id: 'all', label: 'Всё' },
];

// The pipeline reports its own failures (the HUD shows them); a rejection here would only be an
// unhandled one, so it goes to the console.
function run(action: () => void | Promise<void>): void {
  const report = (error: unknown) => console.error('the dictation button failed', error);
  try {
    Promise.resolve(action()).catch(report);
  } catch (error) {
    report(error);
  }
}

function DictationButton({ controls }: { controls: DictationControls }) {
  const phase = useDictationPhase(controls);
  if (phase === 'recording') {
    return (
      <button type="button" className="button button--danger" onClick={() => run(() => controls.stop())}>
        <StopIcon />
        Остановить
      </button>
    );
  }
  if (phase === 'transcribing' || phase === 'cleaning') {
    return (
      <button type="button" className="button button--secondary" disabled>
        <span className="spinner history__spinner" aria-hidden="true" />
        Обработка…
      </button>
    );
  }
  return (
    <button type="button" className="button button--primary" onClick={() => run(() => controls.start())}>
      <MicIcon size={17} />
      Записать
    </button>
  );
}

function EmptyList({ hasEntries }: { hasEntries: boolean }) {
  return (
    <div className="empty">
      <div className="empty__mark" aria-hidden="true">
        <MicIcon size={26} />
      </div>
      <p className="empty__title">{hasEntries ? 'Ничего не найдено' : 'Пока ничего не записано'}</p>
      <HotkeyHint />
    </div>
  );
}

function HistoryCard({ entry, onOpen }: { entry: HistoryEntry; onOpen(): void }) {
  const remove = useHistoryStore((s) => s.remove);
  const text = shownText(entry);
  return (
    // The whole card opens the entry; its own button is what the keyboard reaches.
    <li className="history-card" onClick={onOpen}>
      <button type="button" className="history-card__open">
        <span className="history-card__text">{text.trim() === '' ? '—' : text}</span>
        <span className="history-card__meta">
          <span className="history-card__meta-text">{cardMeta(entry)}</span>
          {entry.notPasted && <span className="history-card__mark">Не вставлено</span>}
        </span>
      </button>
      <div className="history-card__actions">
        <CopyButton look="tint" label="Копировать" text={text} />
        <button
          type="button"
          className="icon-button history-card__delete"
          title="Удалить"
          aria-label="Удалить"
          onClick={(event) => {
            event.stopPropagation();
            remove(entry.id);
          }}
        >
          <TrashIcon />
        </button>
      </div>
    </li>
  );
}

// A dictation the service never answered: its recording waits on the device for another try.
function UnsentCard({
  item,
  retrying,
  controls,
}: {
  item: UnsentDictation;
  retrying: string | null;
  controls: KeptDictationControls;
}) {
  const sending = retrying === item.id;
  return (
    <li className="history-card history-card--unsent">
      <div className="history-card__open">
        <span className="history-card__text">
          <span className="history-card__mark">Не отправлено</span> {item.message}
        </span>
        <span className="history-card__meta">
          {clockTime(new Date(item.date))} · {formatDuration(item.durationSec)}
        </span>
      </div>
      <div className="history-card__actions history-card__actions--unsent">
        <button
          type="button"
          className="button button--secondary"
          disabled={retrying !== null}
          onClick={() => run(() => controls.retry(item.id))}
        >
          {sending ? 'Отправляем…' : 'Повторить'}
        </button>
        <button
          type="button"
          className="button button--danger"
          disabled={sending}
          onClick={() => run(() => controls.remove(item.id))}
        >
          Удалить
        </button>
      </div>
    </li>
  );
}

type Row = { date: string } & ({ entry: HistoryEntry } | { unsent: UnsentDictation });

/**
 * The history section: every dictation kept on this device, searchable and grouped by day. The
 * search and the period belong to this showing only; the frame mounts the section afresh each
 * time it is chosen, which starts them over.
 */
export function HistorySection() {
  const items = useHistoryStore((s) => s.items);
  const controls = useDictationControls();
  const kept = useKeptDictations();
  const [query, setQuery] = useState('');
  const [range, setRange] = useState<HistoryRange>('all');
  const [openId, setOpenId] = useState<string | null>(null);
  const closeEntry = useCallback(() => setOpenId(null), []);

  // At most a few hundred entries: filtering and grouping again on every keystroke costs nothing
  // worth caching.
  const now = new Date();
  // Unsent ones have no text to search, so a search shows only what has text.
  const rows: Row[] = [
    ...filterEntries(items, query, range, now).map((entry) => ({ date: entry.date, entry })),
    ...(query.trim() === '' ? kept.items : [])
      .filter((unsent) => inRange(unsent.date, range, now))
      .map((unsent) => ({ date: unsent.date, unsent })),
  ].sort((a, b) => Date.parse(b.date) - Date.parse(a.date));
  const groups = groupEntries(rows, now);
  // Looked up by id, so a dialog whose entry was removed meanwhile simply goes away.
  const openEntry = openId === null ? undefined : items.find((entry) => entry.id === openId);

  return (
    <section className="section history" aria-labelledby="section-title-history">
      <header className="section__header history__header">
        <div>
          <div className="section__caption">История</div>
          <h1 className="section__title" id="section-title-history">
            Транскрипции
          </h1>
        </div>
        <DictationButton controls={controls} />
      </header>

      <div className="history__toolbar">
        <label className="history__search">
          <SearchIcon />
          <input
            type="search"
            placeholder="Поиск…"
            aria-label="Поиск"
            value={query}
            onChange={(event) => setQuery(event.target.value)}
          />
        </label>
        <div className="history__ranges" role="group" aria-label="Период">
          {RANGES.map(({ id, label }) => (
            <button
              key={id}
              type="button"
              className={`history__range${id === range ? ' history__range--current' : ''}`}
              aria-pressed={id === range}
              onClick={() => setRange(id)}
            >
              {label}
            </button>
          ))}
        </div>
      </div>

      {groups.length === 0 ? (
        <EmptyList hasEntries={items.length + kept.items.length > 0} />
      ) : (
        <div className="history__list">
          {groups.map((group) => (
            <section key={group.label} className="history__day" aria-label={group.label}>
              <h2 className="history__day-title">{group.label}</h2>
              <ul className="history__cards">
                {group.entries.map((row) =>
                  'entry' in row ? (
                    <HistoryCard
                      key={row.entry.id}
                      entry={row.entry}
                      onOpen={() => setOpenId(row.entry.id)}
                    />
                  ) : (
                    <UnsentCard
                      key={`unsent-${row.unsent.id}`}
                      item={row.unsent}
                      retrying={kept.retrying}
                      controls={kept.controls}
                    />
                  ),
                )}
              </ul>
            </section>
          ))}
        </div>
      )}

      {openEntry && <EntryDialog key={openEntry.id} entry={openEntry} onClose={closeEntry} />}
    </section>
  );
}
