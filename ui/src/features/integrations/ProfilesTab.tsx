// The "Профили" tab: what a routing profile is, which services it can send to, the account's
// profiles (each opens its dialog) and adding a new one.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useIntegrationStore } from './integrationStore';
import { TabSpinner } from './IntegrationsTab';
import { LinkedTick } from '../../shared/ui/icons';
import { ProfileDialog } from './ProfileDialog';
import { NEW_PROJECT_DEFAULT } from './profileForm';
import { PROFILE_NAME_MAX, profileMessage, useProfileStore, type RoutingProfile } from './profileStore';
import './integrations.css';

export const PROFILES_HEADING = 'Профили маршрутизации';

const STORAGE_SUMMARY: Record<RoutingProfile['storageMode'], string> = {
  LOCAL: 'Локально',
  DRIVE: 'Google Drive',
  BOTH: 'Локально + Drive',
};

/** The line under a profile's name: where it stores, and where its tasks go. */
export function profileSummary(profile: RoutingProfile): string {
  const storage = STORAGE_SUMMARY[profile.storageMode] ?? profile.storageMode;
  let asana: string;
  if (!profile.asanaAutoPush) asana = 'Asana: выкл';
  else if (profile.asanaProjectMode === 'CREATE_NEW')
    asana = `Asana: ${profile.asanaNewProjectName || NEW_PROJECT_DEFAULT}`;
  else asana = `Asana: ${profile.asanaProjectName || 'проект'}`;
  return `${storage} · ${asana}`;
}

function LinkStatus({ label, linked }: { label: string; linked: boolean }) {
  return (
    <div className="settings-row profiles-link">
      <div className="settings-row__text">
        <div className="settings-row__label">{label}</div>
      </div>
      {linked ? (
        <span className="profiles-link__on">
          <LinkedTick /> Подключено
        </span>
      ) : (
        <span className="profiles-link__off">Не подключено</span>
      )}
    </div>
  );
}

function AddProfile({ onCreated }: { onCreated(profile: RoutingProfile): void }) {
  const [open, setOpen] = useState(false);
  const [name, setName] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const running = useRef(false);

  const close = () => {
    setOpen(false);
    setName('');
    setError(null);
  };

  async function submit(): Promise<void> {
    const trimmed = name.trim();
    if (trimmed === '' || running.current) return;
    running.current = true;
    setBusy(true);
    setError(null);
    try {
      const profile = await useProfileStore.getState().create(trimmed);
      close();
      onCreated(profile);
    } catch (failure) {
      setError(profileMessage(failure));
    } finally {
      running.current = false;
      setBusy(false);
    }
  }

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      void submit();
    } else if (event.key === 'Escape') {
      // Only the form closes; the settings dialog around it stays.
      event.stopPropagation();
      close();
    }
  };

  if (!open) {
    return (
      <button type="button" className="button button--secondary profiles-add" onClick={() => setOpen(true)}>
        Добавить профиль
      </button>
    );
  }
  return (
    <div className="profiles-form">
      <input
        className="integration-field profiles-form__name"
        aria-label="Название профиля"
        placeholder="Название профиля (например, «Рабочий»)"
        maxLength={PROFILE_NAME_MAX}
        // The form exists because the user asked to type a name.
        autoFocus
        value={name}
        onChange={(event) => setName(event.target.value)}
        onKeyDown={onKeyDown}
      />
      {error && (
        <p className="integration-error" role="alert">
          {error}
        </p>
      )}
      <div className="profiles-form__actions">
        <button
          type="button"
          className="button button--primary"
          disabled={busy || name.trim() === ''}
          onClick={() => void submit()}
        >
          {busy ? 'Создаём…' : 'Создать'}
        </button>
        <button type="button" className="button button--ghost" onClick={close}>
          Отмена
        </button>
      </div>
    </div>
  );
}

export function ProfilesTab() {
  const profiles = useProfileStore((s) => s.profiles);
  const defaultId = useProfileStore((s) => s.defaultProfileId);
  const waiting = useProfileStore((s) => s.loading && s.profiles.length === 0);
  const asanaLinked = useIntegrationStore((s) => s.asana?.connected === true);
  const driveLinked = useIntegrationStore((s) => s.drive?.connected === true);
  const [editing, setEditing] = useState<RoutingProfile | null>(null);
  const closeDialog = useCallback(() => setEditing(null), []);

  useEffect(() => {
    void useProfileStore.getState().refresh();
    void useIntegrationStore.getState().refresh();
  }, []);

  return (
    <div className="profiles-tab">
      <h2 className="settings__tab-title">{PROFILES_HEADING}</h2>
      {waiting ? (
        <TabSpinner />
      ) : (
        <>
          <p className="profiles-tab__intro">
            Профиль решает, куда уходят результаты записи: хранение, проект Asana и папка Google Drive. При
            записи созвона можно выбрать профиль; иначе берётся профиль по умолчанию.
          </p>
          <section className="settings-card" aria-label="Подключения">
            <LinkStatus label="Asana" linked={asanaLinked} />
            <LinkStatus label="Google Drive" linked={driveLinked} />
            {(!asanaLinked || !driveLinked) && (
              <p className="profiles-link__hint">
                Подключите сервисы во вкладке «Интеграции», чтобы профили могли отправлять данные.
              </p>
            )}
          </section>
          <ul className="profiles-list">
            {profiles.map((profile) => (
              <li key={profile.id}>
                <button type="button" className="profile-card" onClick={() => setEditing(profile)}>
                  <span className="profile-card__text">
                    <span className="profile-card__name">
                      <span className="profile-card__title">{profile.name}</span>
                      {profile.id === defaultId && <span className="profile-badge">по умолчанию</span>}
                    </span>
                    <span className="profile-card__summary">{profileSummary(profile)}</span>
                  </span>
                  <span className="profile-card__edit">Изменить</span>
                </button>
              </li>
            ))}
          </ul>
          <AddProfile onCreated={setEditing} />
        </>
      )}
      {editing && <ProfileDialog key={editing.id} profile={editing} onClose={closeDialog} />}
    </div>
  );
}
