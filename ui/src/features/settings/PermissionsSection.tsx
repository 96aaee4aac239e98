// "Разрешения": what the program needs from the system and whether it has it. Only the microphone
// can be refused; the other three work without any grant, and their cards say where they do not.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { openExternal } from '../../shared/desktop';
import { platformText, textPlatform } from '../../shared/platformText';
import { KeyboardMark, MicIcon, PasteMark, ShieldMark, SpeakerMark } from '../../shared/ui/icons';
import { useSettingsServices } from './settingsServices';
import { WaylandHotkeyCard } from './WaylandHotkeyCard';

/** The Windows page with the microphone's privacy switch. */
export const MIC_PRIVACY_SETTINGS = 'ms-settings:privacy-microphone';

type StatusTone = 'checking' | 'granted' | 'refused';

interface PermissionCardProps {
  mark: ReactNode;
  title: string;
  status: string;
  tone: StatusTone;
  hint: string;
  children?: ReactNode;
}

// A command the hint tells the user to bind ("«vocadra --dictation toggle»") is set in the fixed-width
// face: in the text face its two hyphens read as one dash.
function withCommands(hint: string): ReactNode[] {
  return hint.split(/«(vocadra [^»]+)»/).map((part, i) =>
    i % 2 === 1 ? (
      <code key={i} className="permission__command">
        {part}
      </code>
    ) : (
      part
    ),
  );
}

function PermissionCard({ mark, title, status, tone, hint, children }: PermissionCardProps) {
  return (
    <section className="settings-card permission" aria-label={title}>
      <span className="permission__mark" aria-hidden="true">
        {mark}
      </span>
      <div className="permission__body">
        <div className="permission__title">{title}</div>
        <div className={`permission__status permission__status--${tone}`} role="status">
          <ShieldMark warning={tone === 'refused'} />
          {status}
        </div>
        <p className="permission__hint">{withCommands(hint)}</p>
        {children && <div className="settings-actions permission__actions">{children}</div>}
      </div>
    </section>
  );
}

const MIC_STATUS: Record<StatusTone, string> = {
  checking: 'Проверяем…',
  granted: 'Доступ есть',
  refused: 'Микрофон недоступен',
};

function MicrophoneCard() {
  const services = useSettingsServices();
  // The probe runs when the card appears, so it starts out checking.
  const [state, setState] = useState<StatusTone>('checking');
  const shown = useRef(true);

  const probe = useCallback(() => {
    services.probeMicrophone().then(
      () => shown.current && setState('granted'),
      () => shown.current && setState('refused'),
    );
  }, [services]);

  useEffect(() => {
    shown.current = true;
    probe();
    return () => {
      shown.current = false;
    };
  }, [probe]);

  const probeAgain = () => {
    setState('checking');
    probe();
  };

  return (
    <PermissionCard
      mark={<MicIcon size={20} />}
      title="Микрофон"
      status={MIC_STATUS[state]}
      tone={state}
      hint={platformText('permissionMicHint')}
    >
      <button type="button" className="settings-button" disabled={state === 'checking'} onClick={probeAgain}>
        Проверить
      </button>
      {/* The desktop opener takes only web and mail addresses, and Linux desktops share no address
          for their sound settings, so there the hint says where to look instead. */}
      {textPlatform() === 'windows' && (
        <button
          type="button"
          className="settings-button"
          onClick={() => void openExternal(MIC_PRIVACY_SETTINGS)}
        >
          Открыть параметры
        </button>
      )}
    </PermissionCard>
  );
}

const NO_PERMISSION_NEEDED = 'Работает без отдельного разрешения';

export function PermissionsSection() {
  return (
    <>
      <MicrophoneCard />
      <PermissionCard
        mark={<KeyboardMark size={20} />}
        title="Глобальный хоткей"
        status={NO_PERMISSION_NEEDED}
        tone="granted"
        hint={platformText('permissionHotkeyHint')}
      />
      <WaylandHotkeyCard />
      <PermissionCard
        mark={<PasteMark size={20} />}
        title="Вставка текста"
        status={NO_PERMISSION_NEEDED}
        tone="granted"
        hint={platformText('permissionPasteHint')}
      />
      <PermissionCard
        mark={<SpeakerMark size={20} />}
        title="Захват системного звука"
        status={platformText('permissionLoopbackStatus')}
        tone="granted"
        hint={platformText('permissionLoopbackHint')}
      />
    </>
  );
}
