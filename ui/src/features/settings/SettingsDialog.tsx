import { useEffect, useRef, type ReactNode } from 'react';
import { CloseIcon } from '../../shared/ui/icons';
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
  const dialogRef = useRef<HTMLDivElement>(null);
  // A tab nobody registered (yet) opens the first one instead.
  const tab = tabs.find((t) => t.id === currentTab) ?? tabs[0];

  useEffect(() => {
    dialogRef.current?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') close();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [close]);

  return (
    <div
      className="modal-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) close();
      }}
    >
      <div
        className="settings"
        role="dialog"
        aria-modal="true"
        aria-label="Настройки"
        tabIndex={-1}
        ref={dialogRef}
      >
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
          <button
            type="button"
            className="icon-button settings__close"
            title="Закрыть"
            aria-label="Закрыть"
            onClick={close}
          >
            <CloseIcon size={16} />
          </button>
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
      </div>
    </div>
  );
}
