// The page's view of the account's links to outside services. Only reading the links is here so far;
// linking and unlinking come with the integrations tab.
import { create } from 'zustand';
import { apiRequest } from '../../shared/api/apiRequest';

export interface AsanaLink {
  connected: boolean;
  asanaUserName?: string | null;
  asanaUserEmail?: string | null;
  needsReauth?: boolean;
  asanaAutoPush?: boolean;
  lastWorkspaceGid?: string | null;
  lastProjectGid?: string | null;
  lastProjectName?: string | null;
}

export interface DriveLink {
  connected: boolean;
  googleName?: string | null;
  googleEmail?: string | null;
  needsReauth?: boolean;
}

export interface IntegrationState {
  /** null before the first answer. */
  asana: AsanaLink | null;
  drive: DriveLink | null;
  loading: boolean;
  /** Asks the service for both links; a link whose request fails keeps its last known value. */
  refresh(): Promise<void>;
}

export const useIntegrationStore = create<IntegrationState>()((set) => ({
  asana: null,
  drive: null,
  loading: false,
  async refresh() {
    set({ loading: true });
    const [asana, drive] = await Promise.allSettled([
      apiRequest<AsanaLink>('/v1/integrations/asana'),
      apiRequest<DriveLink>('/v1/integrations/google-drive'),
    ]);
    set((s) => ({
      loading: false,
      asana: asana.status === 'fulfilled' ? asana.value : s.asana,
      drive: drive.status === 'fulfilled' ? drive.value : s.drive,
    }));
  },
}));

/** Whether Asana is linked, as far as the page knows. */
export function asanaConnected(): boolean {
  return useIntegrationStore.getState().asana?.connected === true;
}
