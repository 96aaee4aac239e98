// Routing profiles: per recording, where its results go. The page keeps the account's list and the
// profile chosen for the next recording; the list itself lives on the service.
import { create } from 'zustand';
import { messageOf } from '../../shared/api/apiError';
import { apiRequest } from '../../shared/api/apiRequest';

export type StorageMode = 'LOCAL' | 'DRIVE' | 'BOTH';
export type AsanaProjectMode = 'EXISTING' | 'CREATE_NEW';

export interface RoutingProfile {
  id: string;
  name: string;
  isDefault: boolean;
  sortOrder: number;
  storageMode: StorageMode;
  asanaAutoPush: boolean;
  asanaProjectMode: AsanaProjectMode;
  asanaWorkspaceGid: string | null;
  asanaProjectGid: string | null;
  asanaProjectName: string | null;
  asanaNewProjectName: string | null;
  asanaTeamGid: string | null;
}

/** The longest name the page accepts. */
export const PROFILE_NAME_MAX = 80;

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
  /** Why the last list request failed; kept for whoever asks, shown nowhere. */
  error: string | null;
  refresh(): Promise<void>;
  /** Creates a profile and reloads the list; hands back the new profile. Rejects on failure. */
  create(name: string): Promise<RoutingProfile>;
  /** Stores changed fields on the service and reloads the list; hands back the profile. Rejects on failure. */
  update(id: string, fields: Partial<RoutingProfile>): Promise<RoutingProfile>;
  /** Deletes a profile and reloads the list. Rejects on failure. */
  remove(id: string): Promise<void>;
  /** Changes fields in the page's copy only (an optimistic switch, or putting it back). */
  patchLocal(id: string, fields: Partial<RoutingProfile>): void;
  /** Chooses the profile for the next recording; ids not in the list are ignored, null means the default. */
  select(id: string | null): void;
  resetSelection(): void;
  /** The selected id, else the default id, else null. */
  selectedProfileId(): string | null;
  /** The selected profile, else the default one. */
  selectedProfile(): RoutingProfile | null;
}

const byOrder = (a: RoutingProfile, b: RoutingProfile) => a.sortOrder - b.sortOrder;
const profilePath = (id: string) => `/v1/profiles/${encodeURIComponent(id)}`;

// Refreshes overlap (after a save while the tab opens): an older answer must not replace a newer one,
// and `loading` lasts until the last one ends.
let started = 0;
let shown = 0;
let running = 0;

export const useProfileStore = create<ProfileState>()((set, get) => ({
  profiles: [],
  defaultProfileId: null,
  selectedId: null,
  loading: false,
  error: null,

  async refresh() {
    const mine = ++started;
    running += 1;
    set({ loading: true, error: null });
    try {
      const answer = await apiRequest<ProfileList>('/v1/profiles');
      if (mine < shown) return;
      shown = mine;
      const profiles = [...(Array.isArray(answer?.profiles) ? answer.profiles : [])].sort(byOrder);
      const defaultProfileId = answer?.defaultProfileId ?? profiles.find((p) => p.isDefault)?.id ?? null;
      set((s) => ({
        profiles,
        defaultProfileId,
        // A selection whose profile is gone (deleted on another device) falls back to the default.
        selectedId: profiles.some((p) => p.id === s.selectedId) ? s.selectedId : null,
      }));
    } catch (error) {
      if (mine >= shown) set({ error: messageOf(error, 'Не удалось загрузить профили') });
    } finally {
      running -= 1;
      set({ loading: running > 0 });
    }
  },

  async create(name) {
    const profile = await apiRequest<RoutingProfile>('/v1/profiles', { method: 'POST', json: { name } });
    await get().refresh();
    return profile;
  },

  async update(id, fields) {
    const profile = await apiRequest<RoutingProfile>(profilePath(id), { method: 'PATCH', json: fields });
    // Shown at once; the reload below also brings what the change did to the others (a new default).
    set((s) => ({ profiles: s.profiles.map((p) => (p.id === id ? { ...p, ...profile } : p)) }));
    await get().refresh();
    return profile;
  },

  async remove(id) {
    await apiRequest(profilePath(id), { method: 'DELETE' });
    await get().refresh();
  },

  patchLocal: (id, fields) =>
    set((s) => ({ profiles: s.profiles.map((p) => (p.id === id ? { ...p, ...fields } : p)) })),
  select(id) {
    if (id === null || get().profiles.some((p) => p.id === id)) set({ selectedId: id });
  },
  resetSelection: () => set({ selectedId: null }),
  selectedProfileId: () => get().selectedId ?? get().defaultProfileId,
  selectedProfile() {
    const id = get().selectedProfileId();
    return get().profiles.find((p) => p.id === id) ?? null;
  },
}));

/** For tests: the store as a fresh page has it. */
export function resetProfilesForTest(): void {
  started = 0;
  shown = 0;
  running = 0;
  useProfileStore.setState({
    profiles: [],
    defaultProfileId: null,
    selectedId: null,
    loading: false,
    error: null,
  });
}

const PROFILE_MESSAGES: Record<string, string> = {
  profile_name_taken: 'Профиль с таким именем уже есть',
  profile_name_reserved: 'Это имя зарезервировано — выберите другое',
  profile_default_conflict: 'Не удалось назначить основным — попробуйте ещё раз',
  profile_not_found: 'Профиль не найден',
};

/** What the tab and the dialog say when creating, saving, making default or deleting fails. */
export function profileMessage(error: unknown): string {
  const code = typeof error === 'object' && error !== null ? (error as { code?: unknown }).code : undefined;
  if (typeof code === 'string' && Object.hasOwn(PROFILE_MESSAGES, code)) return PROFILE_MESSAGES[code]!;
  return messageOf(error, 'Не удалось сохранить профиль');
}
