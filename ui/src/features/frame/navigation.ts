// Where the user is in the main window. The tray menu can move them too, so the state lives in a
// store the backend events can reach, not in the frame component.
import { create } from 'zustand';
import { listen } from '../../shared/bridge';
import { BackendEvent } from '../../shared/events';
import type { SettingsTabId } from '../settings';

export const SECTIONS = ['history', 'meetings', 'inperson', 'notes'] as const;
export type Section = (typeof SECTIONS)[number];

export const SECTION_LABELS: Record<Section, string> = {
  history: 'История',
  meetings: 'Созвоны',
  inperson: 'Встречи',
  notes: 'Заметки',
};

export function isSection(value: unknown): value is Section {
  return typeof value === 'string' && (SECTIONS as readonly string[]).includes(value);
}

export interface NavigationState {
  section: Section;
  settingsOpen: boolean;
  settingsTab: SettingsTabId;
  /** Changes on every opening, so opening on another tab replaces the dialog instead of patching it. */
  settingsOpening: number;
  showSection(section: Section): void;
  openSettings(tab?: SettingsTabId): void;
  /** A tab click inside the open dialog. */
  selectSettingsTab(tab: SettingsTabId): void;
  closeSettings(): void;
  /** Back to where a fresh sign-in starts: the first section, no dialog open. */
  reset(): void;
}

export const useNavigationStore = create<NavigationState>()((set) => ({
  section: 'history',
  settingsOpen: false,
  settingsTab: 'general',
  settingsOpening: 0,
  showSection: (section) => set({ section }),
  openSettings: (tab = 'general') =>
    set((state) => ({ settingsOpen: true, settingsTab: tab, settingsOpening: state.settingsOpening + 1 })),
  selectSettingsTab: (tab) => set({ settingsTab: tab }),
  closeSettings: () => set({ settingsOpen: false }),
  // The opening counter goes on, so a dialog opened after the reset is still a new one.
  reset: () => set({ section: 'history', settingsOpen: false, settingsTab: 'general' }),
}));

/** Follows the tray menu's requests while the frame is shown; returns the way to stop. */
export function listenForNavigation(): () => void {
  const { showSection, openSettings } = useNavigationStore.getState();
  const stops = [
    // "settings" and any other id are not sections; the tray has its own items for the dialog.
    listen<unknown>(BackendEvent.navigate, (payload) => {
      if (isSection(payload)) showSection(payload);
    }),
    listen(BackendEvent.openSettings, () => openSettings('general')),
    listen(BackendEvent.openAbout, () => openSettings('about')),
  ];
  return () => stops.forEach((stop) => stop());
}
