// Connected services (the Asana and Google Drive links) and the routing profiles that say where a
// recording's results go, with their two settings tabs and the profile chooser. Other features import
// this one only through this file; the page plugs in its tabs and its link-return handlers.
import type { DeepLinkHandlers } from '../frame';
import type { SettingsContribution } from '../settings';
import { useIntegrationStore } from './integrationStore';
import { IntegrationsTab } from './IntegrationsTab';
import { useProfileStore } from './profileStore';
import { ProfilesTab } from './ProfilesTab';

export {
  asanaConnected,
  isNotConfigured,
  useIntegrationStore,
  type AsanaLink,
  type DriveLink,
  type IntegrationState,
  type LinkReturn,
} from './integrationStore';
export {
  PROFILE_NAME_MAX,
  profileMessage,
  useProfileStore,
  type AsanaProjectMode,
  type ProfileState,
  type RoutingProfile,
  type StorageMode,
} from './profileStore';
export { ProfileChooser, PROFILE_CHOOSER_TITLE, type ProfileChooserProps } from './ProfileChooser';
export { ASANA_STATE_KEY, DRIVE_STATE_KEY } from './pendingLink';

/** The signed-in step "profiles": the routing profiles are read again at every sign-in. */
export function refreshProfilesAtSignIn(): Promise<void> {
  return useProfileStore.getState().refresh();
}

/** What the vocadra://asana-connected and vocadra://google-drive-connected links finish. */
export const integrationLinkReturns: Pick<DeepLinkHandlers, 'asana' | 'googleDrive'> = {
  asana: (params) => void useIntegrationStore.getState().finalizeAsanaCallback(params),
  googleDrive: (params) => void useIntegrationStore.getState().finalizeDriveCallback(params),
};

export const integrationSettings: SettingsContribution = {
  tabs: [
    { id: 'integrations', label: 'Интеграции', order: 40 },
    // The rail says "Профили"; the tab's own heading is the longer "Профили маршрутизации".
    { id: 'profiles', label: 'Профили', order: 50, titled: false },
  ],
  sections: [
    { tab: 'integrations', id: 'links', order: 10, Component: IntegrationsTab },
    { tab: 'profiles', id: 'profiles', order: 10, Component: ProfilesTab },
  ],
};
