// The "Заметки" section: a week or month calendar of voice notes, the notes of the chosen day, the
// button that records a note for that day, and the note dialog.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { ArrowMark, NotebookMark, RecordIcon, StopIcon } from '../../shared/ui/icons';
import {
  formatDuration,
  useMeetingListStore,
  useMeetingSessionStore,
  type MeetingListItem,
  type SessionPhase,
} from '../meetings';
import {
  WEEKDAYS,
  calendarDays,
  clockOf,
  dayCaption,
  dayName,
  monthTitle,
  notesByDay,
  stepAnchor,
  todayKey,
  type CalendarView,
} from './calendar';
import { NoteDialog } from './NoteDialog';
import { UNTITLED_NOTE } from './reminderStore';
import './notes.css';

export type NoteAction =
  | { kind: 'stop'; label: string }
  /** `disabled`: the controller is preparing, recording something else, counting down or uploading. */
  | { kind: 'record'; disabled: boolean };

export function noteAction(phase: SessionPhase, elapsedMs: number): NoteAction {
  if (phase.kind === 'recording' && phase.source === 'VOICE_NOTE') {
    // Whole seconds elapsed: the clock must not show a second before it has passed.
    return { kind: 'stop', label: `Остановить · ${formatDuration(Math.floor(elapsedMs / 1000))}` };
  }
  return {
    kind: 'record',
    disabled: ['preparing', 'recording', 'countdown', 'uploading'].includes(phase.kind),
  };
}

// The controller reports its own failures in its error phase; a rejection here is only logged.
const report = (error: unknown) => console.error('the note recording button failed', error);

function RecordButton({ day }: { day: string }) {
  const phase = useMeetingSessionStore((s) => s.phase);
  const elapsedMs = useMeetingSessionStore((s) => s.elapsedMs);
  const action = noteAction(phase, elapsedMs);
  if (action.kind === 'stop') {
    return (
      <button
        type="button"
        className="button note-danger"
        onClick={() => void useMeetingSessionStore.getState().stop().catch(report)}
      >
        <StopIcon />
        {action.label}
      </button>
    );
  }
  return (
    <button
      type="button"
      className="button button--primary"
      disabled={action.disabled}
      onClick={() =>
        void useMeetingSessionStore.getState().start('VOICE_NOTE', { noteDate: day }).catch(report)
      }
    >
      <RecordIcon />
      Записать на эту дату
    </button>
  );
}

interface CalendarProps {
  anchor: string;
  view: CalendarView;
  selected: string;
  today: string;
  daysWithNotes: ReadonlySet<string>;
  onSelect(day: string): void;
}

function Calendar({ anchor, view, selected, today, daysWithNotes, onSelect }: CalendarProps) {
  const days = calendarDays(anchor, view);
  return (
    <div className={`notes-calendar notes-calendar--${view}`}>
      <div className="notes-calendar__row" aria-hidden="true">
        {WEEKDAYS.map((name) => (
          <span key={name} className="notes-calendar__weekday">
            {name}
          </span>
        ))}
      </div>
      {Array.from({ length: days.length / 7 }, (_, week) => (
        <div key={week} className="notes-calendar__row">
          {days.slice(week * 7, week * 7 + 7).map(({ key, day, inMonth }) => {
            const classes = ['notes-day'];
            if (key === today) classes.push('notes-day--today');
            if (key === selected) classes.push('notes-day--selected');
            if (!inMonth) classes.push('notes-day--outside');
            const hasNotes = daysWithNotes.has(key);
            return (
              <button
                key={key}
                type="button"
                className={classes.join(' ')}
                data-day={key}
                aria-label={`${dayName(key)}${hasNotes ? ', есть заметки' : ''}`}
                aria-pressed={key === selected}
                aria-current={key === today ? 'date' : undefined}
                onClick={() => onSelect(key)}
              >
                <span className="notes-day__number">{day}</span>
                {hasNotes && <span className="notes-day__dot" />}
              </button>
            );
          })}
        </div>
      ))}
    </div>
  );
}

function NoteCard({ item, onOpen }: { item: MeetingListItem; onOpen(): void }) {
  return (
    <li>
      <button type="button" className="note-card" onClick={onOpen}>
        <span className="note-card__title">{item.title?.trim() || UNTITLED_NOTE}</span>
        <span className="note-card__time">{clockOf(item.createdAt)}</span>
      </button>
    </li>
  );
}

const VIEWS: readonly { id: CalendarView; label: string }[] = [
  { id: 'week', label: 'Неделя' },
  { id: 'month', label: 'Месяц' },
];

export function NotesSection() {
  const { items, loading } = useMeetingListStore((s) => s.lists.VOICE_NOTE);
  const [view, setView] = useState<CalendarView>('week');
  const [anchor, setAnchor] = useState(todayKey);
  const [selected, setSelected] = useState(todayKey);
  // Kept as last seen, so a reload that briefly holds only the first page does not close the dialog.
  const [openNote, setOpenNote] = useState<MeetingListItem | null>(null);
  const close = useCallback(() => setOpenNote(null), []);

  // The frame mounts a section afresh each time it is chosen, so this runs on every showing.
  useEffect(() => {
    void useMeetingListStore.getState().loadAll('VOICE_NOTE');
  }, []);

  // The dots and the day list read the same grouping, so they cannot disagree.
  const byDay = useMemo(() => notesByDay(items), [items]);
  const daysWithNotes = useMemo(() => new Set(byDay.keys()), [byDay]);
  const dayNotes = byDay.get(selected) ?? [];
  const shownNote = openNote && (items.find((item) => item.id === openNote.id) ?? openNote);

  let list;
  if (items.length === 0 && loading) {
    list = (
      <div className="notes__loading">
        <span className="spinner spinner--large" aria-label="Загрузка" />
      </div>
    );
  } else if (dayNotes.length === 0) {
    list = (
      <div className="empty notes__empty">
        <div className="empty__mark" aria-hidden="true">
          <NotebookMark size={26} />
        </div>
        <p className="empty__title">На этот день заметок нет</p>
      </div>
    );
  } else {
    list = (
      <ul className="notes__cards">
        {dayNotes.map((item, index) => (
          <NoteCard key={item.id || `#${index}`} item={item} onOpen={() => setOpenNote(item)} />
        ))}
      </ul>
    );
  }

  return (
    <section className="section notes" aria-labelledby="section-title-notes">
      <header className="section__header notes__header">
        <div>
          <div className="section__caption">Заметки</div>
          <h1 className="section__title" id="section-title-notes">
            {monthTitle(anchor)}
          </h1>
        </div>
        <div className="notes__controls">
          <button
            type="button"
            className="icon-button notes__arrow"
            title="Назад"
            aria-label="Назад"
            onClick={() => setAnchor((at) => stepAnchor(at, view, -1))}
          >
            <ArrowMark direction="back" size={18} />
          </button>
          <button
            type="button"
            className="icon-button notes__arrow"
            title="Вперёд"
            aria-label="Вперёд"
            onClick={() => setAnchor((at) => stepAnchor(at, view, 1))}
          >
            <ArrowMark direction="forward" size={18} />
          </button>
          <div className="notes__switch" role="group" aria-label="Вид календаря">
            {VIEWS.map(({ id, label }) => (
              <button
                key={id}
                type="button"
                className={`notes__switch-option${view === id ? ' notes__switch-option--on' : ''}`}
                aria-pressed={view === id}
                onClick={() => setView(id)}
              >
                {label}
              </button>
            ))}
          </div>
        </div>
      </header>

      <Calendar
        anchor={anchor}
        view={view}
        selected={selected}
        today={todayKey()}
        daysWithNotes={daysWithNotes}
        onSelect={setSelected}
      />

      <div className="notes__day">
        <h2 className="notes__day-caption">{dayCaption(selected)}</h2>
        <RecordButton day={selected} />
      </div>
      {list}
      {shownNote && <NoteDialog key={shownNote.id} item={shownNote} onClose={close} />}
    </section>
  );
}
