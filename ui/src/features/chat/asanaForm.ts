// Where the sending dialog sends to: the form and the Asana lists it chooses from, read again for
// every workspace chosen.
import { useEffect, useRef, useState } from 'react';
import type { MeetingTask } from '../meetings';
import { useIntegrationStore } from '../integrations';
import {
  asanaLists,
  suggestedAssignee,
  type AsanaEntry,
  type ProjectChoice,
  type SendForm,
} from './asanaSend';

export const listed = (items: readonly AsanaEntry[], gid: string) => items.some((item) => item.gid === gid);

/** The project after a workspace's projects arrive: kept when new or listed, else the first, else none. */
function keptProject(choice: ProjectChoice, projects: readonly AsanaEntry[]): ProjectChoice {
  if (choice.kind === 'new') return choice;
  if (choice.kind === 'existing' && listed(projects, choice.gid)) return choice;
  return projects[0] ? { kind: 'existing', gid: projects[0].gid } : { kind: 'none' };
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

export interface AsanaForm {
  form: SendForm;
  change(fields: Partial<SendForm>): void;
  chooseWorkspace(workspace: string): void;
  /** null while the workspaces load. */
  workspaces: AsanaEntry[] | null;
  workspacesFailed: boolean;
  projects: AsanaEntry[];
  projectsLoading: boolean;
  teams: AsanaEntry[];
  users: AsanaEntry[];
}

/** The form of a dialog opened for `tasks`, whose owners suggest the assignee. */
export function useAsanaForm(tasks: readonly MeetingTask[]): AsanaForm {
  const [form, setForm] = useState<SendForm>(startForm);
  const change = (fields: Partial<SendForm>) => setForm((f) => ({ ...f, ...fields }));
  const [workspaces, setWorkspaces] = useState<AsanaEntry[] | null>(null);
  const [workspacesFailed, setWorkspacesFailed] = useState(false);
  const [projects, setProjects] = useState<AsanaEntry[]>([]);
  const [projectsLoading, setProjectsLoading] = useState(false);
  const [teams, setTeams] = useState<AsanaEntry[]>([]);
  const [users, setUsers] = useState<AsanaEntry[]>([]);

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

  return {
    form,
    change,
    chooseWorkspace,
    workspaces,
    workspacesFailed,
    projects,
    projectsLoading,
    teams,
    users,
  };
}
