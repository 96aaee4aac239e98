// One routing profile: its name, where its recordings are kept and where its tasks go in Asana, with
// the ways to make it the default or delete it. It opens over the settings dialog.
import { useEffect, useRef, useState } from 'react';
import { Dialog, DialogHeader, DialogTitle } from '../../shared/ui/Dialog';
import { Choice, SettingRow, SettingsNote, Switch, type ChoiceOption } from '../settings';
import { useIntegrationStore } from './integrationStore';
import { InfoMark } from '../../shared/ui/icons';
import { ProfileAsana } from './ProfileAsana';
import { saveFields, useProfileForm } from './profileForm';
import { ProfileFooter, type Busy } from './ProfileFooter';
import {
  PROFILE_NAME_MAX,
  profileMessage,
  useProfileStore,
  type RoutingProfile,
  type StorageMode,
} from './profileStore';
import './integrations.css';

export const STORAGE_OPTIONS: readonly ChoiceOption<StorageMode>[] = [
  { value: 'LOCAL', label: 'Локально' },
  { value: 'DRIVE', label: 'Google Drive' },
  { value: 'BOTH', label: 'Оба' },
];

export interface ProfileDialogProps {
  /** The profile as it was when the dialog opened; the form starts from it. */
  profile: RoutingProfile;
  onClose(): void;
}

export function ProfileDialog({ profile, onClose }: ProfileDialogProps) {
  const id = profile.id;
  const isDefault = useProfileStore((s) =>
    s.defaultProfileId !== null
      ? s.defaultProfileId === id
      : (s.profiles.find((p) => p.id === id) ?? profile).isDefault,
  );
  const asanaLinked = useIntegrationStore((s) => s.asana?.connected === true);
  const driveLinked = useIntegrationStore((s) => s.drive?.connected === true);
  const [form, change, lists] = useProfileForm(profile, asanaLinked);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState<Busy>(null);

  const open = useRef(true);
  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
    };
  }, []);

  async function run(kind: Exclude<Busy, null>, action: () => Promise<unknown>): Promise<boolean> {
    setBusy(kind);
    setError(null);
    try {
      await action();
      return true;
    } catch (failure) {
      if (open.current) setError(profileMessage(failure));
      return false;
    } finally {
      if (open.current) setBusy(null);
    }
  }

  async function save(): Promise<void> {
    if (form.name.trim() === '') {
      setError('Введите название профиля');
      return;
    }
    const listed = lists.projects.find((p) => p.gid === form.project)?.name;
    const projectName =
      listed ?? (form.project === profile.asanaProjectGid ? profile.asanaProjectName : null);
    const fields = saveFields(form, projectName);
    if (await run('save', () => useProfileStore.getState().update(id, fields))) onClose();
  }

  async function remove(): Promise<boolean> {
    const gone = await run('delete', () => useProfileStore.getState().remove(id));
    if (gone) onClose();
    return gone;
  }

  return (
    // Put in the page's body: the settings dialog it opens from keeps its own frame.
    <Dialog className="profile-dialog" onClose={onClose} over portal>
      <DialogHeader className="profile-dialog__header" closeClassName="icon-button profile-dialog__close">
        <DialogTitle className="profile-dialog__title">Профиль маршрутизации</DialogTitle>
        {isDefault && <span className="profile-badge">по умолчанию</span>}
      </DialogHeader>

      <div className="profile-dialog__body">
        <SettingRow label="Название">
          {({ labelId }) => (
            <input
              className="integration-field"
              aria-labelledby={labelId}
              maxLength={PROFILE_NAME_MAX}
              value={form.name}
              onChange={(event) => change({ name: event.target.value })}
            />
          )}
        </SettingRow>
        <SettingRow label="Где хранить записи">
          {({ labelId }) => (
            <Choice
              labelId={labelId}
              value={form.storageMode}
              options={STORAGE_OPTIONS}
              onChange={(storageMode) => change({ storageMode })}
            />
          )}
        </SettingRow>
        {form.storageMode !== 'LOCAL' && !driveLinked && (
          <SettingsNote mark={<InfoMark />} tone="amber">
            Подключите Google Drive во вкладке «Интеграции», иначе записи останутся локально.
          </SettingsNote>
        )}

        <SettingRow label="Авто-отправка задач в Asana" hint="Уверенные задачи уходят после обработки">
          {({ labelId, hintId }) => (
            // A disabled fieldset is what makes the switch inside it inert while Asana is not linked.
            <fieldset className="integration-fieldset" disabled={!asanaLinked}>
              <Switch
                labelId={labelId}
                hintId={hintId}
                checked={form.autoPush}
                onChange={(autoPush) => {
                  if (asanaLinked) change({ autoPush });
                }}
              />
            </fieldset>
          )}
        </SettingRow>
        {!asanaLinked && (
          <SettingsNote mark={<InfoMark />} tone="amber">
            Подключите Asana во вкладке «Интеграции», чтобы настроить проект.
          </SettingsNote>
        )}
        {asanaLinked && form.autoPush && <ProfileAsana form={form} change={change} lists={lists} />}

        {error && (
          <p className="integration-error" role="alert">
            {error}
          </p>
        )}
      </div>

      <ProfileFooter
        isDefault={isDefault}
        busy={busy}
        canSave={form.name.trim() !== ''}
        onSave={() => void save()}
        onDelete={remove}
        onMakeDefault={() =>
          void run('default', () => useProfileStore.getState().update(id, { isDefault: true }))
        }
      />
    </Dialog>
  );
}
