// Sending a record's tasks to Asana: where to (workspace, project or a new one, assignee) and which
// tasks, the confident ones ticked from the start.
import { useEffect, useId, useRef, useState } from 'react';
import { isConfidentTask, type AsanaSent, type MeetingTask } from '../meetings';
import { useIntegrationStore } from '../integrations';
import {
  asanaLists,
  sendTasks,
  suggestedAssignee,
  type AsanaEntry,
  type ProjectChoice,
  type SendForm,
} from './asanaSend';
import './chat.css';

export const NO_TASKS_TEXT = 'В этой записи задач не найдено.';
export const WORKSPACES_FAILED_TEXT = 'Не удалось загрузить workspace';

// The project drop-down's entries by key; an existing project's key carries a prefix the other two
// never have, so no project id can pass for them.
const projectKey = (choice: ProjectChoice) => (choice.kind === 'existing' ? `p:${choice.gid}` : choice.kind);

function projectOf(key: string): ProjectChoice {
  if (key === 'none' || key === 'new') return { kind: key };
  return { kind: 'existing', gid: key.slice(2) };
}

/** The project after a workspace's projects arrive: kept when new or listed, else the first, else none. */
function keptProject(choice: ProjectChoice, projects: readonly AsanaEntry[]): ProjectChoice {
  if (choice.kind === 'new') return choice;
  if (choice.kind === 'existing' && projects.some((p) => p.gid === choice.gid)) return choice;
  return projects[0] ? { kind: 'existing', gid: projects[0].gid } : { kind: 'none' };
}

const listed = (items: readonly AsanaEntry[], gid: string) => items.some((item) => item.gid === gid);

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

export interface AsanaDialogProps {
  meetingId: string;
  /** The record's tasks, in its order. */
  tasks: readonly MeetingTask[];
  /** Closes the dialog; with where the tasks went when they were sent. */
  onClose(sent: AsanaSent | null): void;
}

// Where the tasks went last time; empty when the Asana link does not say.
function startForm(): SendForm {
  const link = useIntegrationStore.getState().asana;
  return {
    workspace: link?.lastWorkspaceGid ?? '',
    project: link?.lastProjectGid ? { kind: 'existing', gid: link.lastProjectGid } : { kind: 'none' },
    newProjectName: '',
    team: '',
    assignee: '',
  };
}

export function AsanaDialog({ meetingId, tasks, onClose }: AsanaDialogProps) {
  const [form, setForm] = useState<SendForm>(startForm);
  const change = (fields: Partial<SendForm>) => setForm((f) => ({ ...f, ...fields }));
  /** null while the workspaces load. */
  const [workspaces, setWorkspaces] = useState<AsanaEntry[] | null>(null);
  const [workspacesFailed, setWorkspacesFailed] = useState(false);
  const [projects, setProjects] = useState<AsanaEntry[]>([]);
  const [projectsLoading, setProjectsLoading] = useState(false);
  const [teams, setTeams] = useState<AsanaEntry[]>([]);
  const [users, setUsers] = useState<AsanaEntry[]>([]);
  const [ticked, setTicked] = useState<ReadonlySet<number>>(
    () => new Set(tasks.flatMap((task, index) => (isConfidentTask(task) ? [index] : []))),
  );
  const [maybeOpen, setMaybeOpen] = useState(false);
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const titleId = useId();
  const ids = useId();

  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // Every workspace choice gets a number, and only answers for the latest one are taken: a slow
  // answer for a workspace the user has already left never replaces the lists of the one now chosen.
  const choice = useRef(0);

  function chooseWorkspace(workspace: string): void {
    const mine = ++choice.current;
    const current = () => alive.current && choice.current === mine;
    setForm((f) => ({ ...f, workspace, assignee: '' }));
    setProjects([]);
    setTeams([]);
    setUsers([]);
    setProjectsLoading(workspace !== '');
    if (workspace === '') return;
    const orEmpty = (pending: Promise<AsanaEntry[]>) => pending.catch((): AsanaEntry[] => []);

    void orEmpty(asanaLists.projects(workspace)).then((items) => {
      if (!current()) return;
      setProjects(items);
      setProjectsLoading(false);
      setForm((f) => ({ ...f, project: keptProject(f.project, items) }));
    });
    void orEmpty(asanaLists.teams(workspace)).then((items) => {
      if (!current()) return;
      setTeams(items);
      setForm((f) => ({ ...f, team: listed(items, f.team) ? f.team : (items[0]?.gid ?? '') }));
    });
    void orEmpty(asanaLists.users(workspace)).then((items) => {
      if (!current()) return;
      setUsers(items);
      setForm((f) => ({ ...f, assignee: suggestedAssignee(items, tasks) }));
    });
  }

  // Once, when the dialog opens. The remembered workspace stays chosen when it is still listed.
  const [remembered] = useState(() => form.workspace);
  useEffect(() => {
    let stale = false;
    asanaLists.workspaces().then(
      (items) => {
        if (stale) return;
        setWorkspaces(items);
        chooseWorkspace(listed(items, remembered) ? remembered : (items[0]?.gid ?? ''));
      },
      (failure: unknown) => {
        if (stale) return;
        console.warn('the Asana workspaces could not be read', failure);
        setWorkspaces([]);
        setWorkspacesFailed(true);
        chooseWorkspace('');
      },
    );
    return () => {
      stale = true;
    };
    // chooseWorkspace reads only refs, setters and the tasks this dialog opened with.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [remembered]);

  const dismiss = () => {
    // A send under way must be seen through: its outcome is what the record shows.
    if (!sending) onClose(null);
  };

  useEffect(() => {
    // In the capture phase, so the record dialog underneath never sees it.
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.stopPropagation();
      if (!sending) onClose(null);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [sending, onClose]);

  const toggle = (index: number) =>
    setTicked((current) => {
      const next = new Set(current);
      if (!next.delete(index)) next.add(index);
      return next;
    });

  async function send(): Promise<void> {
    setError(null);
    setSending(true);
    // In the record's order, whatever order they were ticked in.
    const chosen = tasks.filter((_, index) => ticked.has(index));
    const outcome = await sendTasks(meetingId, form, teams, chosen);
    if (!alive.current) return;
    setSending(false);
    if (outcome.ok) onClose({ projectName: outcome.projectName });
    else setError(outcome.error);
  }

  const indexed = tasks.map((task, index) => ({ task, index }));
  const confident = indexed.filter(({ task }) => isConfidentTask(task));
  const maybe = indexed.filter(({ task }) => !isConfidentTask(task));
  const isNew = form.project.kind === 'new';
  const blankName = isNew && form.newProjectName.trim() === '';
  const canSend = !sending && ticked.size > 0 && !blankName && form.workspace !== '';

  const row = (entry: { task: MeetingTask; index: number }) => (
    <TaskRow
      key={entry.index}
      task={entry.task}
      ticked={ticked.has(entry.index)}
      onToggle={() => toggle(entry.index)}
    />
  );

  return (
    <div
      className="chat-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) dismiss();
      }}
    >
      <div className="asana-dialog" role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <h2 className="asana-dialog__title" id={titleId}>
          Отправить в Asana
        </h2>

        {workspaces === null ? (
          <div className="asana-dialog__loading">
            <span className="spinner" aria-label="Загрузка" />
          </div>
        ) : (
          <>
            <div className="asana-dialog__body">
              {workspacesFailed ? (
                <p className="asana-error" role="alert">
                  {WORKSPACES_FAILED_TEXT}
                </p>
              ) : (
                <div className="asana-fields">
                  <label className="asana-field" htmlFor={`${ids}-workspace`}>
                    <span className="asana-field__label">Workspace</span>
                    <select
                      id={`${ids}-workspace`}
                      className="asana-select"
                      value={form.workspace}
                      disabled={sending}
                      onChange={(event) => chooseWorkspace(event.target.value)}
                    >
                      {!listed(workspaces, form.workspace) && <option value="" disabled hidden />}
                      {workspaces.map((w) => (
                        <option key={w.gid} value={w.gid}>
                          {w.name}
                        </option>
                      ))}
                    </select>
                  </label>

                  <label className="asana-field" htmlFor={`${ids}-project`}>
                    <span className="asana-field__label">Проект</span>
                    <select
                      id={`${ids}-project`}
                      className="asana-select"
                      value={projectKey(form.project)}
                      disabled={projectsLoading || sending}
                      onChange={(event) => change({ project: projectOf(event.target.value) })}
                    >
                      <option value="none">Мои задачи (без проекта)</option>
                      {projects.map((p) => (
                        <option key={p.gid} value={`p:${p.gid}`}>
                          {p.name}
                        </option>
                      ))}
                      {form.project.kind === 'existing' && !listed(projects, form.project.gid) && (
                        // The remembered project until the workspace's own list has arrived.
                        <option value={projectKey(form.project)} disabled hidden />
                      )}
                      <option value="new">+ Создать новый проект…</option>
                    </select>
                  </label>

                  {isNew && (
                    <>
                      <input
                        className="asana-input"
                        placeholder="Название нового проекта"
                        aria-label="Название нового проекта"
                        autoFocus
                        value={form.newProjectName}
                        disabled={sending}
                        onChange={(event) => change({ newProjectName: event.target.value })}
                      />
                      {teams.length > 0 && (
                        <label className="asana-field" htmlFor={`${ids}-team`}>
                          <span className="asana-field__label">Команда</span>
                          <select
                            id={`${ids}-team`}
                            className="asana-select"
                            value={form.team}
                            disabled={sending}
                            onChange={(event) => change({ team: event.target.value })}
                          >
                            {!listed(teams, form.team) && <option value="" disabled hidden />}
                            {teams.map((t) => (
                              <option key={t.gid} value={t.gid}>
                                {t.name}
                              </option>
                            ))}
                          </select>
                        </label>
                      )}
                    </>
                  )}

                  {users.length > 0 && (
                    <label className="asana-field" htmlFor={`${ids}-assignee`}>
                      <span className="asana-field__label">Исполнитель</span>
                      <select
                        id={`${ids}-assignee`}
                        className="asana-select"
                        value={form.assignee}
                        disabled={sending}
                        onChange={(event) => change({ assignee: event.target.value })}
                      >
                        <option value="">
                          {form.project.kind === 'none' ? 'Я (мои задачи)' : '— не назначать —'}
                        </option>
                        {users.map((u) => (
                          <option key={u.gid} value={u.gid}>
                            {u.name}
                          </option>
                        ))}
                      </select>
                    </label>
                  )}
                </div>
              )}

              <section className="asana-tasks" aria-labelledby={`${ids}-tasks`}>
                <h3 className="asana-tasks__caption" id={`${ids}-tasks`}>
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

              {error && (
                <p className="asana-error" role="alert">
                  {error}
                </p>
              )}
            </div>
          </>
        )}

        <footer className="asana-dialog__footer">
          <button type="button" className="button button--ghost" disabled={sending} onClick={dismiss}>
            Отмена
          </button>
          <button
            type="button"
            className="button button--primary"
            disabled={!canSend}
            onClick={() => void send()}
          >
            {sending ? 'Отправляем…' : `Отправить (${ticked.size})`}
          </button>
        </footer>
      </div>
    </div>
  );
}
