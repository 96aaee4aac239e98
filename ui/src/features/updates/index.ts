// Program updates as the main page shows them (the check after sign-in, the banner, the Updates
// tab) and the About tab. Other features import this one only through this file.
import { registerSettingsSection, registerSettingsTab } from '../settings';
import { AboutTab } from './AboutTab';
import { UpdatesTab } from './UpdatesTab';

export {
  bannerShown,
  resetUpdateStoreForTest,
  startupUpdateCheck,
  useUpdateBannerShown,
  useUpdateStore,
  type UpdatePhase,
  type UpdateState,
} from './updateStore';
export { UpdateBanner } from './UpdateBanner';
export { UpdatesTab } from './UpdatesTab';
export { AboutTab } from './AboutTab';
export { type Release } from './releases';

registerSettingsTab({ id: 'updates', label: 'Обновления', order: 80 });
registerSettingsSection('updates', { id: 'updates', order: 10, Component: UpdatesTab });
// The whole "О программе" tab: it puts its own pieces around the session's account card.
registerSettingsSection('about', { id: 'about', order: 10, Component: AboutTab });
