// The sending dialog's tasks, each with its tick: the confident ones, then the doubtful ones folded
// away under "Возможно задачи".
import { useId, useState } from 'react';
import { isConfidentTask, type MeetingTask } from '../meetings';

export const NO_TASKS_TEXT = 'В этой записи задач не найдено.';

function TaskRow({ task, ticked, onToggle }: { task: MeetingTask; ticked: boolean; onToggle(): void }) {
  const meta = [
    task.ownerHint ? `👤 ${task.ownerHint}` : '',
    task.dueOn ? `📅 ${task.dueOn}` : '',
    task.importance ? `❗ ${task.importance}` : '',
  ].filter((part) => part !== '');
  return (
    <li>
      <label className="asana-task">
        <input type="checkbox" checked={ticked} onChange={onToggle} />
        <span className="asana-task__text">
          <span className="asana-task__title">{task.title}</span>
          {meta.length > 0 && (
            <span className="asana-task__meta">
              {meta.map((part) => (
                <span key={part}>{part}</span>
              ))}
            </span>
          )}
        </span>
      </label>
    </li>
  );
}

export interface AsanaTasksProps {
  tasks: readonly MeetingTask[];
  /** The indexes of the ticked tasks in `tasks`. */
  ticked: ReadonlySet<number>;
  onToggle(index: number): void;
}

export function AsanaTasks({ tasks, ticked, onToggle }: AsanaTasksProps) {
  const [maybeOpen, setMaybeOpen] = useState(false);
  const captionId = useId();
  const indexed = tasks.map((task, index) => ({ task, index }));
  const confident = indexed.filter(({ task }) => isConfidentTask(task));
  const maybe = indexed.filter(({ task }) => !isConfidentTask(task));

  const row = (entry: { task: MeetingTask; index: number }) => (
    <TaskRow
      key={entry.index}
      task={entry.task}
      ticked={ticked.has(entry.index)}
      onToggle={() => onToggle(entry.index)}
    />
  );

  return (
    <section className="asana-tasks" aria-labelledby={captionId}>
      <h3 className="asana-tasks__caption" id={captionId}>
        Задачи
      </h3>
      {tasks.length === 0 ? (
        <p className="asana-tasks__empty">{NO_TASKS_TEXT}</p>
      ) : (
        <>
          {confident.length > 0 && <ul className="asana-tasks__list">{confident.map(row)}</ul>}
          {maybe.length > 0 && (
            <div className="asana-maybe">
              <button
                type="button"
                className="asana-maybe__toggle"
                aria-expanded={maybeOpen}
                onClick={() => setMaybeOpen((open) => !open)}
              >
                <span className="asana-maybe__chevron" aria-hidden="true" />
                Возможно задачи ({maybe.length})
              </button>
              {maybeOpen && <ul className="asana-tasks__list">{maybe.map(row)}</ul>}
            </div>
          )}
        </>
      )}
    </section>
  );
}
