import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installTestService, type TestService } from '../../shared/api/testService';
import { loadTokens } from '../../shared/api/tokens';
import { removeTestShell } from '../../shared/testShell';
import { useProfileStore, type RoutingProfile } from './profileStore';

const profile = (id: string, sortOrder: number, extra: Partial<RoutingProfile> = {}): RoutingProfile => ({
  id,
  name: id,
  isDefault: false,
  sortOrder,
  storageMode: 'LOCAL',
  asanaAutoPush: false,
  asanaProjectMode: 'EXISTING',
  asanaWorkspaceGid: null,
  asanaProjectGid: null,
  asanaProjectName: null,
  asanaNewProjectName: null,
  asanaTeamGid: null,
  ...extra,
});

let service: TestService;
const initial = useProfileStore.getState();
beforeEach(async () => {
  service = installTestService({ storedTokens: JSON.stringify({ accessToken: 'a', refreshToken: 'r' }) });
  await loadTokens();
  useProfileStore.setState(initial, true);
});
afterEach(removeTestShell);

describe('the profile store', () => {
  it.each([
    ['the answer names it', 'work', 'work'],
    ['only a profile says so', null, 'home'],
  ])('orders the list and finds the default profile when %s', async (_, named, expected) => {
    service.route('GET /v1/profiles', () => ({
      json: {
        profiles: [profile('work', 2), profile('home', 1, { isDefault: true })],
        defaultProfileId: named,
      },
    }));
    await useProfileStore.getState().refresh();
    const state = useProfileStore.getState();
    expect(state.profiles.map((p) => p.id)).toStrictEqual(['home', 'work']);
    expect(state.selectedProfileId()).toBe(expected);
  });

  it('keeps a selection while its profile exists and drops it when the profile is gone', async () => {
    let profiles = [profile('home', 1, { isDefault: true }), profile('work', 2)];
    service.route('GET /v1/profiles', () => ({ json: { profiles } }));
    await useProfileStore.getState().refresh();
    useProfileStore.getState().select('work');
    await useProfileStore.getState().refresh();
    expect(useProfileStore.getState().selectedProfile()?.id).toBe('work');
    profiles = [profiles[0]!];
    await useProfileStore.getState().refresh();
    expect(useProfileStore.getState().selectedId).toBeNull();
    expect(useProfileStore.getState().selectedProfile()?.id).toBe('home');
  });

  it('a failed list keeps the profiles it had and says why', async () => {
    service.route('GET /v1/profiles', () => ({ json: { profiles: [profile('home', 1)] } }));
    await useProfileStore.getState().refresh();
    service.route('GET /v1/profiles', () => ({ status: 500, json: { code: 'internal', message: 'Сбой' } }));
    await useProfileStore.getState().refresh();
    expect(useProfileStore.getState()).toMatchObject({ error: 'Сбой', loading: false });
    expect(useProfileStore.getState().profiles).toHaveLength(1);
  });
});
