// Sending a record's tasks to Asana through the service: the places to send to, the guess of whom
// to assign them to, the checks made before asking the service, and what a send leaves on the record.
import { messageOf } from '../../shared/api/apiError';
import { apiRequest } from '../../shared/api/apiRequest';
import { mergeContent, type MeetingTask } from '../meetings';

export const ASANA_TASKS_PATH = '/v1/integrations/asana/tasks';

/** A workspace, project, team or user as the service lists them. */
export interface AsanaEntry {
  gid: string;
  name: string;
}

function entriesOf(answer: unknown, member: string): AsanaEntry[] {
  const list =
    typeof answer === 'object' && answer !== null ? (answer as Record<string, unknown>)[member] : null;
  if (!Array.isArray(list)) return [];
  return list.flatMap((entry: unknown) => {
    if (typeof entry !== 'object' || entry === null) return [];
    const { gid, name } = entry as Record<string, unknown>;
    if (typeof gid !== 'string' || gid === '') return [];
    return [{ gid, name: typeof name === 'string' && name !== '' ? name : gid }];
  });
}

const inWorkspace = (what: string, workspace: string) =>
  `/v1/integrations/asana/${what}?workspace=${encodeURIComponent(workspace)}`;

/**
 * The lists the sending dialog chooses from. The workspaces reject when they cannot be read (the
 * dialog says so); the lists of one workspace count as empty then, so the rest of the form works.
 */
export const asanaLists = {
  workspaces: async () => entriesOf(await apiRequest('/v1/integrations/asana/workspaces'), 'workspaces'),
  projects: (workspace: string) => listIn('projects', workspace),
  teams: (workspace: string) => listIn('teams', workspace),
  users: (workspace: string) => listIn('users', workspace),
};

async function listIn(what: 'projects' | 'teams' | 'users', workspace: string): Promise<AsanaEntry[]> {
  try {
    return entriesOf(await apiRequest(inWorkspace(what, workspace)), what);
  } catch (error) {
    console.warn(`the Asana ${what} could not be read`, error);
    return [];
  }
}

/** The owner named most often among the tasks (trimmed); on a tie the one met first. */
export function mostFrequentOwner(tasks: readonly MeetingTask[]): string | null {
  const counts = new Map<string, number>();
  for (const task of tasks) {
    const owner = typeof task.ownerHint === 'string' ? task.ownerHint.trim() : '';
    if (owner !== '') counts.set(owner, (counts.get(owner) ?? 0) + 1);
  }
  let best: string | null = null;
  let bestCount = 0;
  // A Map keeps the order of first appearance, and only a strictly higher count takes over.
  for (const [owner, count] of counts) {
    if (count > bestCount) {
      best = owner;
      bestCount = count;
    }
  }
  return best;
}

/** Same person as far as names tell: equal, one inside the other, or the same first word. */
export function namesMatch(userName: string, owner: string): boolean {
  const a = userName.trim().toLowerCase();
  const b = owner.trim().toLowerCase();
  if (a === '' || b === '') return false;
  if (a === b || a.includes(b) || b.includes(a)) return true;
  return a.split(/\s+/)[0] === b.split(/\s+/)[0];
}

/** The user to preselect as assignee: the first whose name matches the tasks' most frequent owner. */
export function suggestedAssignee(users: readonly AsanaEntry[], tasks: readonly MeetingTask[]): string {
  const owner = mostFrequentOwner(tasks);
  if (owner === null) return '';
  return users.find((user) => namesMatch(user.name, owner))?.gid ?? '';
}

/** Where the tasks go: the user's own tasks, an existing project, or one made for them. */
export type ProjectChoice = { kind: 'none' } | { kind: 'existing'; gid: string } | { kind: 'new' };

export interface SendForm {
  workspace: string;
  project: ProjectChoice;
  newProjectName: string;
  /** '' when none is chosen. */
  team: string;
  /** '' when none is chosen. */
  assignee: string;
}

/** Why the form cannot be sent as it is, before anything is asked; null when it can. */
export function refusal(form: SendForm, teams: readonly AsanaEntry[]): string | null {
  if (form.project.kind !== 'new') return null;
  if (form.newProjectName.trim() === '') return 'Введите название нового проекта';
  if (teams.length > 0 && form.team === '') return 'Выберите команду для нового проекта';
  return null;
}

/** The body of the send: the tasks as the record has them, and where they go. */
export function sendBody(meetingId: string, form: SendForm, tasks: readonly MeetingTask[]) {
  const body: Record<string, unknown> = { meetingId, workspaceGid: form.workspace, tasks };
  if (form.project.kind === 'new') {
    body.newProjectName = form.newProjectName.trim();
    if (form.team !== '') body.teamGid = form.team;
  } else if (form.project.kind === 'none') {
    body.noProject = true;
  } else {
    body.projectGid = form.project.gid;
  }
  if (form.assignee !== '') body.assigneeGid = form.assignee;
  return body;
}

export type SendOutcome = { ok: true; projectName: string | null } | { ok: false; error: string };

/**
 * Sends the ticked tasks. On success the device copy of the record is marked as sent, so the record
 * shows it from then on; a copy that cannot be marked does not undo a send that happened.
 */
export async function sendTasks(
  meetingId: string,
  form: SendForm,
  teams: readonly AsanaEntry[],
  tasks: readonly MeetingTask[],
  now: () => Date = () => new Date(),
): Promise<SendOutcome> {
  const refused = refusal(form, teams);
  if (refused !== null) return { ok: false, error: refused };
  let answer: unknown;
  try {
    answer = await apiRequest(ASANA_TASKS_PATH, { method: 'POST', json: sendBody(meetingId, form, tasks) });
  } catch (error) {
    return { ok: false, error: messageOf(error, 'Не удалось отправить') };
  }
  const name =
    typeof answer === 'object' && answer !== null ? (answer as Record<string, unknown>).projectName : null;
  const projectName = typeof name === 'string' && name !== '' ? name : null;
  try {
    await mergeContent(meetingId, { asanaSyncedAt: now().toISOString(), asanaProjectName: projectName });
  } catch (error) {
    console.warn('the record could not be marked as sent to Asana', error);
  }
  return { ok: true, projectName };
}
