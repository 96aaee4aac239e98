// Connected services (the Asana and Google Drive links) and the routing profiles that say where a
// recording's results go, with their two settings tabs and the profile chooser. Other features import
// this one only through this file; loading it registers the tabs and the link-return handlers.
import { registerIntegrationReturn } from '../frame';
import { registerSettingsSection, registerSettingsTab } from '../settings';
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

registerIntegrationReturn(
  'asana',
  (params) => void useIntegrationStore.getState().finalizeAsanaCallback(params),
);
registerIntegrationReturn(
  'googleDrive',
  (params) => void useIntegrationStore.getState().finalizeDriveCallback(params),
);

registerSettingsTab({ id: 'integrations', label: 'Интеграции', order: 40 });
registerSettingsSection('integrations', { id: 'links', order: 10, Component: IntegrationsTab });
// The rail says "Профили"; the tab's own heading is the longer "Профили маршрутизации".
registerSettingsTab({ id: 'profiles', label: 'Профили', order: 50, titled: false });
registerSettingsSection('profiles', { id: 'profiles', order: 10, Component: ProfilesTab });
