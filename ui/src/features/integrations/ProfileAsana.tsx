// The profile dialog's Asana project: an existing one in a workspace, or a new one (and its team).
import { useId } from 'react';
import { Choice, Dropdown, SettingRow, type ChoiceOption } from '../settings';
import type { AsanaItem } from './asanaLists';
import { NEW_PROJECT_DEFAULT, type ProfileForm, type ProfileLists } from './profileForm';
import type { AsanaProjectMode } from './profileStore';

const PROJECT_MODES: readonly ChoiceOption<AsanaProjectMode>[] = [
  { value: 'EXISTING', label: 'Существующий' },
  { value: 'CREATE_NEW', label: 'Создать новый' },
];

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

export interface ProfileAsanaProps {
  form: ProfileForm;
  change(fields: Partial<ProfileForm>): void;
  lists: ProfileLists;
}

export function ProfileAsana({ form, change, lists }: ProfileAsanaProps) {
  const modeId = useId();
  const { workspaces, projects, teams, chooseWorkspace } = lists;
  return (
    <div className="profile-asana">
      <span className="integration-hidden" id={modeId}>
        Проект Asana
      </span>
      <Choice
        labelId={modeId}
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
  );
}
