import type { ReactNode } from 'react';
import { Dialog, DialogClose } from '../../shared/ui/Dialog';
import { useSettingsTabs, type SettingsTabId } from './settingsTabs';
import './settings.css';

function TabTitle({ children }: { children: ReactNode }) {
  return <h2 className="settings__tab-title">{children}</h2>;
}

// Where the dialog stands is kept by whoever opens it (the frame's navigation, which the tray can
// drive too), so the dialog is told rather than asked.
export interface SettingsDialogProps {
  open: boolean;
  /** Changes on every opening, so opening on another tab replaces the dialog instead of patching it. */
  opening: number;
  tab: SettingsTabId;
  /** A tab click inside the open dialog. */
  onSelectTab(tab: SettingsTabId): void;
  onClose(): void;
}

/** The settings dialog, with the tabs and sections the features registered. */
export function SettingsDialog({ open, opening, ...modal }: SettingsDialogProps) {
  if (!open) return null;
  // Keyed by the opening, so a request for another tab while open replaces the dialog outright.
  return <SettingsModal key={opening} {...modal} />;
}

function SettingsModal({
  tab: currentTab,
  onSelectTab: selectTab,
  onClose: close,
}: Omit<SettingsDialogProps, 'open' | 'opening'>) {
  const tabs = useSettingsTabs();
  // A tab nobody registered (yet) opens the first one instead.
  const tab = tabs.find((t) => t.id === currentTab) ?? tabs[0];

  return (
    <Dialog className="settings" label="Настройки" onClose={close}>
      <nav className="settings__rail" aria-label="Разделы настроек">
        <div className="settings__title">Настройки</div>
        {tabs.map((t) => (
          <button
            key={t.id}
            type="button"
            className={`settings__tab${t.id === tab?.id ? ' settings__tab--current' : ''}`}
            aria-current={t.id === tab?.id ? 'page' : undefined}
            onClick={() => selectTab(t.id)}
          >
            {t.label}
          </button>
        ))}
      </nav>
      <div className="settings__content">
        <DialogClose className="icon-button settings__close" />
        {tab && (
          // Keyed by the tab: one scrolling body shared by every tab would keep the last tab's
          // scroll position, so the next tab would open half-way down.
          <div key={tab.id} className={`settings__body${tab.titled ? '' : ' settings__body--untitled'}`}>
            {tab.titled && <TabTitle>{tab.label}</TabTitle>}
            {tab.sections.map(({ id, Component }) => (
              <Component key={id} />
            ))}
          </div>
        )}
      </div>
    </Dialog>
  );
}
