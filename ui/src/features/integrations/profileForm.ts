// The profile dialog's form: what it starts from, what a save sends, and the Asana lists it chooses
// the workspace, project and team from.
import { useEffect, useRef, useState } from 'react';
import { loadProjects, loadTeams, loadWorkspaces, type AsanaItem } from './asanaLists';
import type { AsanaProjectMode, RoutingProfile, StorageMode } from './profileStore';

export const NEW_PROJECT_DEFAULT = 'Vocadra';

/** The form as the user left it, in the dialog's own terms ('' for "none"). */
export interface ProfileForm {
  name: string;
  storageMode: StorageMode;
  autoPush: boolean;
  projectMode: AsanaProjectMode;
  workspace: string;
  project: string;
  team: string;
  newProjectName: string;
}

export function formOf(profile: RoutingProfile): ProfileForm {
  return {
    name: profile.name,
    storageMode: profile.storageMode,
    autoPush: profile.asanaAutoPush,
    projectMode: profile.asanaProjectMode,
    workspace: profile.asanaWorkspaceGid ?? '',
    project: profile.asanaProjectGid ?? '',
    team: profile.asanaTeamGid ?? '',
    newProjectName: profile.asanaNewProjectName || NEW_PROJECT_DEFAULT,
  };
}

/**
 * What a save sends. `projectName` is the name of the chosen project: from the list when it is
 * there, else the profile's own (the list could not be read).
 */
export function saveFields(form: ProfileForm, projectName: string | null): Partial<RoutingProfile> {
  const fields: Partial<RoutingProfile> = {
    name: form.name.trim(),
    storageMode: form.storageMode,
    asanaAutoPush: form.autoPush,
    asanaProjectMode: form.projectMode,
    asanaWorkspaceGid: form.workspace || null,
  };
  if (form.projectMode === 'EXISTING') {
    fields.asanaProjectGid = form.project || null;
    fields.asanaProjectName = form.project ? projectName : null;
  } else {
    fields.asanaNewProjectName = form.newProjectName.trim() || NEW_PROJECT_DEFAULT;
    fields.asanaTeamGid = form.team || null;
  }
  return fields;
}

export interface ProfileLists {
  /** null while the workspaces load (or before they are asked for). */
  workspaces: AsanaItem[] | null;
  projects: AsanaItem[];
  teams: AsanaItem[];
  chooseWorkspace(workspace: string): void;
}

/**
 * The form of `profile` with the Asana lists, read once Asana is linked and again for every
 * workspace chosen.
 */
export function useProfileForm(
  profile: RoutingProfile,
  asanaLinked: boolean,
): [ProfileForm, (fields: Partial<ProfileForm>) => void, ProfileLists] {
  const [form, setForm] = useState<ProfileForm>(() => formOf(profile));
  const change = (fields: Partial<ProfileForm>) => setForm((f) => ({ ...f, ...fields }));
  const [workspaces, setWorkspaces] = useState<AsanaItem[] | null>(null);
  const [projects, setProjects] = useState<AsanaItem[]>([]);
  const [teams, setTeams] = useState<AsanaItem[]>([]);

  // Every workspace choice gets a number; an answer for an earlier choice is dropped, so lists
  // asked for a workspace that is no longer chosen never replace those of the current one.
  const choice = useRef(0);
  const open = useRef(true);
  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
    };
  }, []);

  function loadListsOf(workspace: string): void {
    const mine = ++choice.current;
    setProjects([]);
    setTeams([]);
    if (!workspace) return;
    const current = () => open.current && choice.current === mine;
    void loadProjects(workspace).then((items) => {
      if (!current()) return;
      setProjects(items);
      setForm((f) => ({ ...f, project: items.some((p) => p.gid === f.project) ? f.project : '' }));
    });
    void loadTeams(workspace).then((items) => {
      if (!current()) return;
      setTeams(items);
      setForm((f) => ({ ...f, team: items.some((t) => t.gid === f.team) ? f.team : (items[0]?.gid ?? '') }));
    });
  }

  const ownWorkspace = profile.asanaWorkspaceGid;
  useEffect(() => {
    if (!asanaLinked) return;
    let stale = false;
    void loadWorkspaces().then((items) => {
      if (stale) return;
      setWorkspaces(items);
      // The profile's own workspace when it is listed; an empty (or unreadable) list leaves it as it was.
      const chosen =
        ownWorkspace && (items.length === 0 || items.some((w) => w.gid === ownWorkspace))
          ? ownWorkspace
          : (items[0]?.gid ?? '');
      setForm((f) => ({ ...f, workspace: chosen }));
      loadListsOf(chosen);
    });
    return () => {
      stale = true;
    };
  }, [asanaLinked, ownWorkspace]);

  function chooseWorkspace(workspace: string): void {
    // The project and team belong to the workspace left behind.
    change({ workspace, project: '', team: '' });
    loadListsOf(workspace);
  }

  return [form, change, { workspaces, projects, teams, chooseWorkspace }];
}
