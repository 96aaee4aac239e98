// Routing profiles: per recording, where its results go. The page keeps the account's list and the
// profile chosen for the next recording. Creating and deleting profiles come with the profiles tab.
import { create } from 'zustand';
import { apiRequest } from '../../shared/api/apiRequest';

export interface RoutingProfile {
  id: string;
  name: string;
  isDefault: boolean;
  sortOrder: number;
  storageMode: 'LOCAL' | 'DRIVE' | 'BOTH';
  asanaAutoPush: boolean;
  asanaProjectMode: 'EXISTING' | 'CREATE_NEW';
  asanaWorkspaceGid: string | null;
  asanaProjectGid: string | null;
  asanaProjectName: string | null;
  asanaNewProjectName: string | null;
  asanaTeamGid: string | null;
}

interface ProfileList {
  profiles?: RoutingProfile[];
  defaultProfileId?: string | null;
}

export interface ProfileState {
  profiles: RoutingProfile[];
  defaultProfileId: string | null;
  /** The profile chosen for the next recording; null means the default one. */
  selectedId: string | null;
  loading: boolean;
  error: string | null;
  refresh(): Promise<void>;
  /** Stores changed fields on the service; the answer replaces the profile. Rejects on failure. */
  update(id: string, fields: Partial<RoutingProfile>): Promise<void>;
  /** Changes fields in the page's copy only (an optimistic switch, or putting it back). */
  patchLocal(id: string, fields: Partial<RoutingProfile>): void;
  select(id: string | null): void;
  resetSelection(): void;
  /** The selected id, else the default id, else null. */
  selectedProfileId(): string | null;
  /** The selected profile, else the default one. */
  selectedProfile(): RoutingProfile | null;
}

const byOrder = (a: RoutingProfile, b: RoutingProfile) => a.sortOrder - b.sortOrder;

export const useProfileStore = create<ProfileState>()((set, get) => ({
  profiles: [],
  defaultProfileId: null,
  selectedId: null,
  loading: false,
  error: null,
  async refresh() {
    set({ loading: true, error: null });
    try {
      const answer = await apiRequest<ProfileList>('/v1/profiles');
      const profiles = [...(answer.profiles ?? [])].sort(byOrder);
      const defaultProfileId = answer.defaultProfileId ?? profiles.find((p) => p.isDefault)?.id ?? null;
      set((s) => ({
        profiles,
        defaultProfileId,
        // A selection whose profile is gone falls back to the default.
        selectedId: profiles.some((p) => p.id === s.selectedId) ? s.selectedId : null,
        loading: false,
      }));
    } catch (error) {
      set({ loading: false, error: error instanceof Error ? error.message : String(error) });
    }
  },
  async update(id, fields) {
    const profile = await apiRequest<RoutingProfile>(`/v1/profiles/${encodeURIComponent(id)}`, {
      method: 'PATCH',
      json: fields,
    });
    set((s) => ({ profiles: s.profiles.map((p) => (p.id === id ? { ...p, ...profile } : p)) }));
  },
  patchLocal: (id, fields) =>
    set((s) => ({ profiles: s.profiles.map((p) => (p.id === id ? { ...p, ...fields } : p)) })),
  select: (id) => set({ selectedId: id }),
  resetSelection: () => set({ selectedId: null }),
  selectedProfileId: () => get().selectedId ?? get().defaultProfileId,
  selectedProfile() {
    const id = get().selectedProfileId();
    return get().profiles.find((p) => p.id === id) ?? null;
  },
}));
