// One routing profile: its name, where its recordings are kept and where its tasks go in Asana, with
// the ways to make it the default or delete it. It opens over the settings dialog.
import { useEffect, useId, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { CloseIcon } from '../../shared/ui/icons';
import { Choice, Dropdown, SettingRow, SettingsNote, Switch, type ChoiceOption } from '../settings';
import { loadProjects, loadTeams, loadWorkspaces, type AsanaItem } from './asanaLists';
import { useIntegrationStore } from './integrationStore';
import { InfoMark } from './marks';
import {
  PROFILE_NAME_MAX,
  profileMessage,
  useProfileStore,
  type AsanaProjectMode,
  type RoutingProfile,
  type StorageMode,
} from './profileStore';
import './integrations.css';

export const NEW_PROJECT_DEFAULT = 'Vocadra';

export const STORAGE_OPTIONS: readonly ChoiceOption<StorageMode>[] = [
  { value: 'LOCAL', label: 'Локально' },
  { value: 'DRIVE', label: 'Google Drive' },
  { value: 'BOTH', label: 'Оба' },
];

const PROJECT_MODES: readonly ChoiceOption<AsanaProjectMode>[] = [
  { value: 'EXISTING', label: 'Существующий' },
  { value: 'CREATE_NEW', label: 'Создать новый' },
];

/** The form as the user left it, in the dialog's own terms ('' for "none"). */
export interface ProfileForm {
  name: string;
  storageMode: StorageMode;
  autoPush: boolean;
  projectMode: AsanaProjectMode;
  workspace: string;
  project: string;
  team: string;
  newProjectName: string;
}

/**
 * What a save sends. `projectName` is the name of the chosen project: from the list when it is
 * there, else the profile's own (the list could not be read).
 */
export function saveFields(form: ProfileForm, projectName: string | null): Partial<RoutingProfile> {
  const fields: Partial<RoutingProfile> = {
    name: form.name.trim(),
    storageMode: form.storageMode,
    asanaAutoPush: form.autoPush,
    asanaProjectMode: form.projectMode,
    asanaWorkspaceGid: form.workspace || null,
  };
  if (form.projectMode === 'EXISTING') {
    fields.asanaProjectGid = form.project || null;
    fields.asanaProjectName = form.project ? projectName : null;
  } else {
    fields.asanaNewProjectName = form.newProjectName.trim() || NEW_PROJECT_DEFAULT;
    fields.asanaTeamGid = form.team || null;
  }
  return fields;
}

// A list from Asana as the rows' drop-down; '' stands for "none", the entry `empty` names when given.
function ListSelect({
  labelId,
  value,
  items,
  empty,
  onChange,
}: {
  labelId: string;
  value: string;
  items: readonly AsanaItem[];
  empty?: string;
  onChange(value: string): void;
}) {
  const options = [
    ...(empty === undefined ? [] : [{ value: null, label: empty }]),
    ...items.map((item) => ({ value: item.gid, label: item.name })),
  ];
  return (
    <Dropdown
      labelId={labelId}
      value={value === '' ? null : value}
      options={options}
      onChange={(chosen) => onChange(chosen ?? '')}
    />
  );
}

type Busy = 'save' | 'delete' | 'default' | null;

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

  const [form, setForm] = useState<ProfileForm>(() => ({
    name: profile.name,
    storageMode: profile.storageMode,
    autoPush: profile.asanaAutoPush,
    projectMode: profile.asanaProjectMode,
    workspace: profile.asanaWorkspaceGid ?? '',
    project: profile.asanaProjectGid ?? '',
    team: profile.asanaTeamGid ?? '',
    newProjectName: profile.asanaNewProjectName || NEW_PROJECT_DEFAULT,
  }));
  const change = (fields: Partial<ProfileForm>) => setForm((f) => ({ ...f, ...fields }));
  /** null while the workspaces load (or before they are asked for). */
  const [workspaces, setWorkspaces] = useState<AsanaItem[] | null>(null);
  const [projects, setProjects] = useState<AsanaItem[]>([]);
  const [teams, setTeams] = useState<AsanaItem[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState<Busy>(null);
  const [confirmDelete, setConfirmDelete] = useState(false);

  const dialogRef = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const ids = useId();
  // Every workspace choice gets a number; an answer for an earlier choice is dropped, so lists
  // asked for a workspace that is no longer chosen never replace those of the current one.
  const choice = useRef(0);
  const open = useRef(true);
  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
    };
  }, []);

  function loadListsOf(workspace: string): void {
    const mine = ++choice.current;
    setProjects([]);
    setTeams([]);
    if (!workspace) return;
    const current = () => open.current && choice.current === mine;
    void loadProjects(workspace).then((items) => {
      if (!current()) return;
      setProjects(items);
      setForm((f) => ({ ...f, project: items.some((p) => p.gid === f.project) ? f.project : '' }));
    });
    void loadTeams(workspace).then((items) => {
      if (!current()) return;
      setTeams(items);
      setForm((f) => ({ ...f, team: items.some((t) => t.gid === f.team) ? f.team : (items[0]?.gid ?? '') }));
    });
  }

  const ownWorkspace = profile.asanaWorkspaceGid;
  useEffect(() => {
    if (!asanaLinked) return;
    let stale = false;
    void loadWorkspaces().then((items) => {
      if (stale) return;
      setWorkspaces(items);
      // The profile's own workspace when it is listed; an empty (or unreadable) list leaves it as it was.
      const chosen =
        ownWorkspace && (items.length === 0 || items.some((w) => w.gid === ownWorkspace))
          ? ownWorkspace
          : (items[0]?.gid ?? '');
      setForm((f) => ({ ...f, workspace: chosen }));
      loadListsOf(chosen);
    });
    return () => {
      stale = true;
    };
  }, [asanaLinked, ownWorkspace]);

  function chooseWorkspace(workspace: string): void {
    // The project and team belong to the workspace left behind.
    change({ workspace, project: '', team: '' });
    loadListsOf(workspace);
  }

  useEffect(() => dialogRef.current?.focus(), []);
  useEffect(() => {
    // Caught before anything else sees it, so the settings dialog underneath stays open.
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.stopPropagation();
      onClose();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [onClose]);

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
    const listed = projects.find((p) => p.gid === form.project)?.name;
    const projectName =
      listed ?? (form.project === profile.asanaProjectGid ? profile.asanaProjectName : null);
    const fields = saveFields(form, projectName);
    if (await run('save', () => useProfileStore.getState().update(id, fields))) onClose();
  }

  async function remove(): Promise<void> {
    if (await run('delete', () => useProfileStore.getState().remove(id))) onClose();
    else if (open.current) setConfirmDelete(false);
  }

  const makeDefault = () =>
    void run('default', () => useProfileStore.getState().update(id, { isDefault: true }));

  const blank = form.name.trim() === '';
  const showProject = asanaLinked && form.autoPush;

  return createPortal(
    <div
      className="profile-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div
        className="profile-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        ref={dialogRef}
      >
        <header className="profile-dialog__header">
          <h2 className="profile-dialog__title" id={titleId}>
            Профиль маршрутизации
          </h2>
          {isDefault && <span className="profile-badge">по умолчанию</span>}
          <button
            type="button"
            className="icon-button profile-dialog__close"
            title="Закрыть"
            aria-label="Закрыть"
            onClick={onClose}
          >
            <CloseIcon size={16} />
          </button>
        </header>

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
          {showProject && (
            <div className="profile-asana">
              <span className="integration-hidden" id={`${ids}-mode`}>
                Проект Asana
              </span>
              <Choice
                labelId={`${ids}-mode`}
                value={form.projectMode}
                options={PROJECT_MODES}
                onChange={(projectMode) => change({ projectMode })}
              />
              {workspaces === null ? (
                <div className="profile-asana__loading">
                  <span className="spinner" aria-label="Загрузка" />
                </div>
              ) : (
                <>
                  <SettingRow label="Workspace">
                    {({ labelId }) => (
                      <ListSelect
                        labelId={labelId}
                        value={form.workspace}
                        items={workspaces}
                        onChange={chooseWorkspace}
                      />
                    )}
                  </SettingRow>
                  {form.projectMode === 'EXISTING' ? (
                    <SettingRow label="Проект">
                      {({ labelId }) => (
                        <ListSelect
                          labelId={labelId}
                          value={form.project}
                          items={projects}
                          empty="Мои задачи (без проекта)"
                          onChange={(project) => change({ project })}
                        />
                      )}
                    </SettingRow>
                  ) : (
                    <>
                      <SettingRow label="Название нового проекта">
                        {({ labelId }) => (
                          <input
                            className="integration-field"
                            aria-labelledby={labelId}
                            placeholder={NEW_PROJECT_DEFAULT}
                            value={form.newProjectName}
                            onChange={(event) => change({ newProjectName: event.target.value })}
                          />
                        )}
                      </SettingRow>
                      {teams.length > 0 && (
                        <SettingRow label="Команда">
                          {({ labelId }) => (
                            <ListSelect
                              labelId={labelId}
                              value={form.team}
                              items={teams}
                              onChange={(team) => change({ team })}
                            />
                          )}
                        </SettingRow>
                      )}
                    </>
                  )}
                </>
              )}
            </div>
          )}

          {error && (
            <p className="integration-error" role="alert">
              {error}
            </p>
          )}
        </div>

        <footer className="profile-dialog__footer">
          {!isDefault &&
            (confirmDelete ? (
              <>
                <button
                  type="button"
                  className="button profile-danger"
                  disabled={busy !== null}
                  onClick={() => void remove()}
                >
                  Удалить
                </button>
                <button
                  type="button"
                  className="button button--ghost"
                  disabled={busy !== null}
                  onClick={() => setConfirmDelete(false)}
                >
                  Нет
                </button>
              </>
            ) : (
              <>
                <button
                  type="button"
                  className="button button--ghost"
                  disabled={busy !== null}
                  onClick={() => setConfirmDelete(true)}
                >
                  Удалить
                </button>
                <button
                  type="button"
                  className="button button--secondary"
                  disabled={busy !== null}
                  onClick={makeDefault}
                >
                  Сделать основным
                </button>
              </>
            ))}
          <button
            type="button"
            className="button button--primary profile-dialog__save"
            disabled={busy !== null || blank}
            onClick={() => void save()}
          >
            {busy === 'save' ? 'Сохраняем…' : 'Сохранить'}
          </button>
        </footer>
      </div>
    </div>,
    document.body,
  );
}
