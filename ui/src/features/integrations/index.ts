// Connected services (the Asana and Google Drive links) and the routing profiles that say where a
// recording's results go. Other features import this one only through this file.
export {
  asanaConnected,
  useIntegrationStore,
  type AsanaLink,
  type DriveLink,
  type IntegrationState,
} from './integrationStore';
export { useProfileStore, type ProfileState, type RoutingProfile } from './profileStore';
