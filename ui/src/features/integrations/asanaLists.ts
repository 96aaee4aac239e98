// The Asana places a profile can send tasks to, read through the service from the linked account.
import { apiRequest } from '../../shared/api/apiRequest';

export interface AsanaItem {
  gid: string;
  name: string;
}

function itemsOf(answer: unknown, member: string): AsanaItem[] {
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

// A list that cannot be read counts as empty: the dialog still saves everything else.
async function load(path: string, member: string): Promise<AsanaItem[]> {
  try {
    return itemsOf(await apiRequest<unknown>(path), member);
  } catch (error) {
    console.warn(`the Asana ${member} could not be read`, error);
    return [];
  }
}

const inWorkspace = (what: string, workspace: string) =>
  `/v1/integrations/asana/${what}?workspace=${encodeURIComponent(workspace)}`;

export const loadWorkspaces = () => load('/v1/integrations/asana/workspaces', 'workspaces');
export const loadProjects = (workspace: string) => load(inWorkspace('projects', workspace), 'projects');
export const loadTeams = (workspace: string) => load(inWorkspace('teams', workspace), 'teams');
