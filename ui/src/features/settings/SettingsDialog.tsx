import { useEffect, useRef, type ReactNode } from 'react';
import { AccountSection } from '../session/AccountSection';
import { useNavigationStore, type SettingsTab } from '../frame/navigation';
import { CloseIcon } from '../../shared/ui/icons';

interface TabEntry {
  id: SettingsTab;
  label: string;
  /** Every tab but "О программе" begins with its own title. */
  titled: boolean;
  content: () => ReactNode;
}

function TabTitle({ children }: { children: ReactNode }) {
  return <h2 className="settings__tab-title">{children}</h2>;
}

// The tabs present so far, in their rail order; the remaining settings pages slot in between.
export const SETTINGS_TABS: readonly TabEntry[] = [
  { id: 'general', label: 'Общие', titled: true, content: () => <TabTitle>Общие</TabTitle> },
  { id: 'about', label: 'О программе', titled: false, content: () => <AccountSection /> },
];

/** The settings dialog, open while the navigation store says so, on the tab it names. */
export function SettingsDialog() {
  const open = useNavigationStore((s) => s.settingsOpen);
  const opening = useNavigationStore((s) => s.settingsOpening);
  if (!open) return null;
  // Keyed by the opening, so a request for another tab while open replaces the dialog outright.
  return <SettingsModal key={opening} />;
}

function SettingsModal() {
  const currentTab = useNavigationStore((s) => s.settingsTab);
  const close = useNavigationStore((s) => s.closeSettings);
  const selectTab = useNavigationStore((s) => s.selectSettingsTab);
  const dialogRef = useRef<HTMLDivElement>(null);
  const tab = SETTINGS_TABS.find((t) => t.id === currentTab) ?? SETTINGS_TABS[0]!;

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
          {SETTINGS_TABS.map((t) => (
            <button
              key={t.id}
              type="button"
              className={`settings__tab${t.id === tab.id ? ' settings__tab--current' : ''}`}
              aria-current={t.id === tab.id ? 'page' : undefined}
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
          <div className={`settings__body${tab.titled ? '' : ' settings__body--untitled'}`}>
            {tab.content()}
          </div>
        </div>
      </div>
    </div>
  );
}
