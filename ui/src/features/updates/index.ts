// Program updates as the main page shows them (the check after sign-in, the banner, the Updates
// tab) and the About tab. Other features import this one only through this file.
import type { SettingsContribution } from '../settings';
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

/** The "Обновления" tab, and the whole "О программе": it puts its own pieces around the account card. */
export const updateSettings: SettingsContribution = {
  tabs: [{ id: 'updates', label: 'Обновления', order: 80 }],
  sections: [
    { tab: 'updates', id: 'updates', order: 10, Component: UpdatesTab },
    { tab: 'about', id: 'about', order: 10, Component: AboutTab },
  ],
};
