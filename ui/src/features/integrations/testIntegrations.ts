// What the integration tests share: a signed-in page over the fake service with the shell's opener
// and notifications answered, fresh stores, and a routing profile with every field set.
import { installTestService, type TestService } from '../../shared/api/testService';
import { loadTokens } from '../../shared/api/tokens';
import { resetIntegrationsForTest } from './integrationStore';
import { resetProfilesForTest, type RoutingProfile } from './profileStore';

export async function installIntegrationsService(): Promise<TestService> {
  const service = installTestService({
    storedTokens: JSON.stringify({ accessToken: 'a', refreshToken: 'r' }),
    commands: {
      'shell:opener.open_url': () => null,
      'shell:notification.permission': () => 'granted',
      'shell:notification.show': () => null,
    },
  });
  await loadTokens();
  localStorage.clear();
  resetIntegrationsForTest();
  resetProfilesForTest();
  return service;
}

export const profile = (
  id: string,
  sortOrder: number,
  extra: Partial<RoutingProfile> = {},
): RoutingProfile => ({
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

export const asanaLinked = {
  connected: true,
  asanaUserName: 'Анна',
  asanaUserEmail: 'anna@example.com',
  needsReauth: false,
  asanaAutoPush: true,
  lastWorkspaceGid: null,
  lastProjectGid: null,
  lastProjectName: null,
};
