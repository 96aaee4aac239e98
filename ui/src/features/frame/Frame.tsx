import { useEffect, useState, type ReactNode } from 'react';
import {
  SECTION_LABELS,
  SECTIONS,
  listenForNavigation,
  useNavigationStore,
  type Section,
} from './navigation';
import { AppMark } from '../../shared/ui/AppMark';
import { CallIcon, GearIcon, HistoryIcon, NoteIcon, PeopleIcon, type IconProps } from '../../shared/ui/icons';
import { SectionPlaceholder } from './SectionPlaceholder';
import { useOverlays } from './overlays';
import { useSectionContent } from './sections';
import { listInputDevices } from '../dictation';
import { SettingsDialog } from '../settings';
import './frame.css';

const SECTION_ICONS: Record<Section, (p: IconProps) => ReactNode> = {
  history: HistoryIcon,
  meetings: CallIcon,
  inperson: PeopleIcon,
  notes: NoteIcon,
};

type MicState = 'ok' | 'missing';

/**
 * Asks once per showing whether any input device exists. A failed question leaves the hopeful
 * state: the settings' own microphone check is where a real problem gets diagnosed.
 */
function MicStatus({ onOpen }: { onOpen: () => void }) {
  const [state, setState] = useState<MicState>('ok');
  useEffect(() => {
    let current = true;
    listInputDevices().then(
      (devices) => {
        if (current && Array.isArray(devices)) setState(devices.length > 0 ? 'ok' : 'missing');
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, []);
  const ok = state === 'ok';
  return (
    <button
      type="button"
      className={`mic-status mic-status--${state}`}
      title={ok ? 'Микрофон доступен' : 'Проверьте доступ к микрофону'}
      onClick={onOpen}
    >
      <span className="mic-status__dot" aria-hidden="true" />
      {ok ? 'Всё подключено' : 'Нужны разрешения'}
    </button>
  );
}

/** The settings dialog, open while the navigation store says so, on the tab it names. */
function FrameSettingsDialog() {
  const open = useNavigationStore((s) => s.settingsOpen);
  const opening = useNavigationStore((s) => s.settingsOpening);
  const tab = useNavigationStore((s) => s.settingsTab);
  const selectTab = useNavigationStore((s) => s.selectSettingsTab);
  const close = useNavigationStore((s) => s.closeSettings);
  return <SettingsDialog open={open} opening={opening} tab={tab} onSelectTab={selectTab} onClose={close} />;
}

/** The content a feature registered for the section, or the placeholder while there is none. */
function SectionContent({ section }: { section: Section }) {
  const content = useSectionContent(section);
  return content ? <content.Component /> : <SectionPlaceholder section={section} />;
}

/** What the features put over the frame (each one decides itself whether it shows anything). */
function FrameOverlays() {
  return useOverlays().map(({ id, Component }) => <Component key={id} />);
}

export interface FrameProps {
  /** The application's version as the shell reports it; null until known. */
  version: string | null;
  /**
   * What goes across the top of the main area, above the section: the window's own notices and at most
   * one banner (the call-detected one before the update one); their owners decide, the frame only gives
   * them the place.
   */
  banner?: ReactNode;
}

export function Frame({ version, banner = null }: FrameProps) {
  const section = useNavigationStore((s) => s.section);
  const showSection = useNavigationStore((s) => s.showSection);
  const openSettings = useNavigationStore((s) => s.openSettings);

  useEffect(() => listenForNavigation(), []);

  return (
    <div className="frame">
      <aside className="sidebar">
        <div className="sidebar__brand">
          <AppMark size={30} />
          <span className="sidebar__name">Vocadra</span>
        </div>
        <nav className="sidebar__nav" aria-label="Разделы">
          {SECTIONS.map((id) => {
            const Icon = SECTION_ICONS[id];
            const current = id === section;
            return (
              <button
                key={id}
                type="button"
                className={`nav-button${current ? ' nav-button--current' : ''}`}
                aria-current={current ? 'page' : undefined}
                onClick={() => showSection(id)}
              >
                <Icon />
                {SECTION_LABELS[id]}
              </button>
            );
          })}
        </nav>
        <div className="sidebar__gap" />
        <MicStatus onOpen={() => openSettings('general')} />
        <button type="button" className="nav-button" onClick={() => openSettings('general')}>
          <GearIcon />
          Настройки
        </button>
        <div className="sidebar__version">Vocadra v{version ?? '—'}</div>
      </aside>
      <main className="frame__main">
        {banner && <div className="frame__banner">{banner}</div>}
        <div className="frame__section" key={section}>
          <SectionContent section={section} />
        </div>
      </main>
      <FrameSettingsDialog />
      <FrameOverlays />
    </div>
  );
}
