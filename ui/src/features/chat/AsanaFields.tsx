// The sending dialog's choices of where to: workspace, project (or a new one and its team) and
// assignee.
import { useId, type ReactNode } from 'react';
import { listed, type AsanaForm } from './asanaForm';
import type { AsanaEntry, ProjectChoice } from './asanaSend';

// The project drop-down's entries by key; an existing project's key carries a prefix the other two
// never have, so no project id can pass for them.
const projectKey = (choice: ProjectChoice) => (choice.kind === 'existing' ? `p:${choice.gid}` : choice.kind);

function projectOf(key: string): ProjectChoice {
  if (key === 'none' || key === 'new') return { kind: key };
  return { kind: 'existing', gid: key.slice(2) };
}

function Field({ id, label, children }: { id: string; label: string; children: ReactNode }) {
  return (
    <label className="asana-field" htmlFor={id}>
      <span className="asana-field__label">{label}</span>
      {children}
    </label>
  );
}

/** An entry the list does not hold (yet) stays chosen, unnamed, until it arrives. */
function Entries({ items, value }: { items: readonly AsanaEntry[]; value?: string }) {
  return (
    <>
      {value !== undefined && !listed(items, value) && <option value="" disabled hidden />}
      {items.map((item) => (
        <option key={item.gid} value={item.gid}>
          {item.name}
        </option>
      ))}
    </>
  );
}

export function AsanaFields({ choices, disabled }: { choices: AsanaForm; disabled: boolean }) {
  const { form, change, chooseWorkspace, workspaces, projects, projectsLoading, teams, users } = choices;
  const ids = useId();
  const isNew = form.project.kind === 'new';
  return (
    <div className="asana-fields">
      <Field id={`${ids}-workspace`} label="Workspace">
        <select
          id={`${ids}-workspace`}
          className="asana-select"
          value={form.workspace}
          disabled={disabled}
          onChange={(event) => chooseWorkspace(event.target.value)}
        >
          <Entries items={workspaces ?? []} value={form.workspace} />
        </select>
      </Field>

      <Field id={`${ids}-project`} label="Проект">
        <select
          id={`${ids}-project`}
          className="asana-select"
          value={projectKey(form.project)}
          disabled={projectsLoading || disabled}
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
      </Field>

      {isNew && (
        <>
          <input
            className="asana-input"
            placeholder="Название нового проекта"
            aria-label="Название нового проекта"
            autoFocus
            value={form.newProjectName}
            disabled={disabled}
            onChange={(event) => change({ newProjectName: event.target.value })}
          />
          {teams.length > 0 && (
            <Field id={`${ids}-team`} label="Команда">
              <select
                id={`${ids}-team`}
                className="asana-select"
                value={form.team}
                disabled={disabled}
                onChange={(event) => change({ team: event.target.value })}
              >
                <Entries items={teams} value={form.team} />
              </select>
            </Field>
          )}
        </>
      )}

      {users.length > 0 && (
        <Field id={`${ids}-assignee`} label="Исполнитель">
          <select
            id={`${ids}-assignee`}
            className="asana-select"
            value={form.assignee}
            disabled={disabled}
            onChange={(event) => change({ assignee: event.target.value })}
          >
            <option value="">{form.project.kind === 'none' ? 'Я (мои задачи)' : '— не назначать —'}</option>
            <Entries items={users} />
          </select>
        </Field>
      )}
    </div>
  );
}
