// The "Интеграции" tab: the Asana and Google Drive links of the account, with the ways to link,
// relink (an expired link) and unlink each, and Asana's automatic sending of confident tasks.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { SettingRow, SettingsCard, SettingsNote, Switch } from '../settings';
import { useIntegrationStore } from './integrationStore';
import { AsanaLogo, DriveLogo, InfoMark, LinkedTick } from '../../shared/ui/icons';
import './integrations.css';

export const NOT_CONFIGURED_TEXT = 'Интеграция пока не настроена на сервере. Попробуйте позже.';

/** Runs an action at most once at a time; `busy` while it runs, for disabling its button. */
function useOnce(): [boolean, (action: () => Promise<void>) => void] {
  const [busy, setBusy] = useState(false);
  // Two clicks can land before the re-render that disables the button.
  const running = useRef(false);
  const run = (action: () => Promise<void>) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    void action().finally(() => {
      running.current = false;
      setBusy(false);
    });
  };
  return [busy, run];
}

interface ServiceCardProps {
  mark: ReactNode;
  title: string;
  subtitle: string;
  children: ReactNode;
}

function ServiceCard({ mark, title, subtitle, children }: ServiceCardProps) {
  return (
    <SettingsCard>
      <div className="integration-card" aria-label={title} role="group">
        <div className="integration-card__head">
          <span className="integration-card__mark">{mark}</span>
          <div className="integration-card__heading">
            <div className="integration-card__title">{title}</div>
            <div className="integration-card__subtitle">{subtitle}</div>
          </div>
        </div>
        {children}
      </div>
    </SettingsCard>
  );
}

function LinkedAs({ children }: { children: ReactNode }) {
  return (
    <div className="integration-card__status">
      <LinkedTick />
      <span>{children}</span>
    </div>
  );
}

// An amber note like the others of the dialog, with the way out of it beside the text.
function Reauthorise({ text, onClick, busy }: { text: string; onClick(): void; busy: boolean }) {
  return (
    <div className="settings-note settings-note--amber integration-reauth">
      <span className="settings-note__mark" aria-hidden="true">
        <InfoMark />
      </span>
      <p className="settings-note__text">{text}</p>
      <button type="button" className="settings-button" disabled={busy} onClick={onClick}>
        Переавторизовать
      </button>
    </div>
  );
}

function AsanaCard() {
  const asana = useIntegrationStore((s) => s.asana);
  const [connecting, connect] = useOnce();
  const [leaving, leave] = useOnce();
  const start = () => connect(() => useIntegrationStore.getState().connectAsana());
  return (
    <ServiceCard
      mark={<AsanaLogo />}
      title="Asana"
      subtitle="Отправляйте задачи из созвонов и встреч в Asana"
    >
      {asana?.connected ? (
        <>
          <LinkedAs>
            {asana.asanaUserName || asana.asanaUserEmail || 'Подключено'}
            {asana.lastProjectName ? ` · ${asana.lastProjectName}` : ''}
          </LinkedAs>
          {asana.needsReauth && (
            <Reauthorise
              text="Доступ к Asana истёк — нужна повторная авторизация."
              busy={connecting}
              onClick={start}
            />
          )}
          <SettingRow label="Авто-отправка задач" hint="Уверенные задачи уходят в Asana автоматически">
            {({ labelId, hintId }) => (
              <Switch
                labelId={labelId}
                hintId={hintId}
                checked={asana.asanaAutoPush === true}
                onChange={(on) => void useIntegrationStore.getState().setAsanaAutoPush(on)}
              />
            )}
          </SettingRow>
          <div className="integration-card__actions">
            <button
              type="button"
              className="settings-button"
              disabled={leaving}
              onClick={() => leave(() => useIntegrationStore.getState().disconnectAsanaNow())}
            >
              Отключить
            </button>
          </div>
        </>
      ) : (
        <div className="integration-card__actions">
          <button type="button" className="button button--primary" disabled={connecting} onClick={start}>
            Подключить Asana
          </button>
        </div>
      )}
    </ServiceCard>
  );
}

function DriveCard() {
  const drive = useIntegrationStore((s) => s.drive);
  const [connecting, connect] = useOnce();
  const [leaving, leave] = useOnce();
  const start = () => connect(() => useIntegrationStore.getState().connectDrive());
  return (
    <ServiceCard
      mark={<DriveLogo />}
      title="Google Drive"
      subtitle="Храните записи созвонов в своём Google Drive"
    >
      {drive?.connected ? (
        <>
          <LinkedAs>{drive.googleName || drive.googleEmail || 'Подключено'}</LinkedAs>
          {drive.needsReauth && (
            <Reauthorise
              text="Доступ к Google Drive истёк — нужна повторная авторизация."
              busy={connecting}
              onClick={start}
            />
          )}
          <div className="integration-card__actions">
            <button
              type="button"
              className="settings-button"
              disabled={leaving}
              onClick={() => leave(() => useIntegrationStore.getState().disconnectDriveNow())}
            >
              Отключить
            </button>
          </div>
        </>
      ) : (
        <div className="integration-card__actions">
          <button type="button" className="button button--primary" disabled={connecting} onClick={start}>
            Подключить Google Drive
          </button>
        </div>
      )}
    </ServiceCard>
  );
}

export function TabSpinner() {
  return (
    <div className="integrations-loading">
      <span className="spinner spinner--large" aria-label="Загрузка" />
    </div>
  );
}

export function IntegrationsTab() {
  const waiting = useIntegrationStore((s) => s.loading && s.asana === null && s.drive === null);
  const notConfigured = useIntegrationStore((s) => s.notConfigured);

  useEffect(() => {
    void useIntegrationStore.getState().refresh();
  }, []);

  if (waiting) return <TabSpinner />;
  return (
    <>
      {notConfigured && (
        <div role="status">
          <SettingsNote mark={<InfoMark />} tone="amber">
            {NOT_CONFIGURED_TEXT}
          </SettingsNote>
        </div>
      )}
      <AsanaCard />
      <DriveCard />
    </>
  );
}
