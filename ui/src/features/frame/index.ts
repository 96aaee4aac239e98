// The frame of the main window: sidebar and sections (their content plugged in by the page),
// the first-run guide, and the ways into the window from outside it (the tray's navigation events
// and vocadra:// links).
export { Frame, type FrameProps } from './Frame';
export { FirstRunGuide, MIC_PRIVACY_SETTINGS } from './FirstRunGuide';
export {
  SECTIONS,
  SECTION_LABELS,
  isSection,
  listenForNavigation,
  useNavigationStore,
  type NavigationState,
  type Section,
} from './navigation';
export { registerOverlay } from './overlays';
export { registerSection, resetSectionsForTest, sectionContent, type SectionDefinition } from './sections';
export {
  deepLinkHost,
  dispatchDeepLink,
  installDeepLinks,
  resetDeepLinksForTest,
  type AuthReturn,
  type DeepLinkHandlers,
  type IntegrationReturn,
} from './deepLinks';
