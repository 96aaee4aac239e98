import { act, cleanup, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { settle, type Reply, type ServiceCall, type TestService } from '../../shared/api/testService';
import { deferred, removeTestShell } from '../../shared/testShell';
import { useIntegrationStore } from './integrationStore';
import { ProfileDialog } from './ProfileDialog';
import { useProfileStore, type RoutingProfile } from './profileStore';
import { asanaLinked, installIntegrationsService, profile } from './testIntegrations';

let service: TestService;
let onClose: ReturnType<typeof vi.fn<() => void>>;

const workspaceOf = (call: ServiceCall) => new URL(`https://x${call.path}`).searchParams.get('workspace')!;
// Every workspace has one project and two teams, named after it.
const projectsOf = (w: string) => [{ gid: `${w}-p`, name: `${w} project` }];
const teamsOf = (w: string) => [
  { gid: `${w}-t1`, name: `${w} team 1` },
  { gid: `${w}-t2`, name: `${w} team 2` },
];

beforeEach(async () => {
  service = await installIntegrationsService();
  onClose = vi.fn<() => void>();
  useIntegrationStore.setState({ asana: asanaLinked, drive: { connected: true } });
  service.route('GET /v1/profiles', () => ({ json: { profiles: useProfileStore.getState().profiles } }));
  service.route('GET /v1/integrations/asana/workspaces', () => ({
    json: {
      workspaces: [
        { gid: 'w1', name: 'w1' },
        { gid: 'w2', name: 'w2' },
      ],
    },
  }));
  service.route('GET /v1/integrations/asana/projects', (call) => ({
    json: { projects: projectsOf(workspaceOf(call)) },
  }));
  service.route('GET /v1/integrations/asana/teams', (call) => ({
    json: { teams: teamsOf(workspaceOf(call)) },
  }));
});
afterEach(() => {
  cleanup();
  removeTestShell();
});

function open(extra: Partial<RoutingProfile>) {
  const edited = profile('p', 2, { name: 'Работа', asanaAutoPush: true, ...extra });
  useProfileStore.setState({
    profiles: [profile('home', 1, { isDefault: true }), edited],
    defaultProfileId: 'home',
  });
  render(<ProfileDialog profile={edited} onClose={onClose} />);
  return screen.getByRole('dialog', { name: 'Профиль маршрутизации' });
}

// Both lists of the chosen workspace have been asked for and their answers taken in.
async function listsLoaded() {
  await waitFor(() => expect(service.callsTo('GET /v1/integrations/asana/teams').length).toBeGreaterThan(0));
  await act(async () => {
    for (let i = 0; i < 10; i += 1) await settle();
  });
}

function answerSaves(): ServiceCall[] {
  service.route('PATCH /v1/profiles/p', (call) => ({
    json: { ...profile('p', 2), ...(call.body as object) },
  }));
  return service.callsTo('PATCH /v1/profiles/p');
}
const saved = () => service.callsTo('PATCH /v1/profiles/p').map((c) => c.body);

describe('the Asana lists', () => {
  it.each([
    [
      'the profile’s workspace and project when listed',
      { asanaWorkspaceGid: 'w2', asanaProjectGid: 'w2-p' },
      { asanaWorkspaceGid: 'w2', asanaProjectGid: 'w2-p', asanaProjectName: 'w2 project' },
    ],
    [
      'the first workspace and no project when the profile’s are not listed',
      { asanaWorkspaceGid: 'gone', asanaProjectGid: 'gone-p', asanaProjectName: 'Старый' },
      { asanaWorkspaceGid: 'w1', asanaProjectGid: null, asanaProjectName: null },
    ],
    [
      'the profile’s team when listed',
      {
        asanaProjectMode: 'CREATE_NEW',
        asanaWorkspaceGid: 'w2',
        asanaTeamGid: 'w2-t2',
        asanaNewProjectName: ' Клиенты ',
      },
      { asanaWorkspaceGid: 'w2', asanaTeamGid: 'w2-t2', asanaNewProjectName: 'Клиенты' },
    ],
    [
      'the first team when the profile’s is not listed',
      { asanaProjectMode: 'CREATE_NEW', asanaWorkspaceGid: 'w2', asanaTeamGid: 'other' },
      { asanaWorkspaceGid: 'w2', asanaTeamGid: 'w2-t1', asanaNewProjectName: 'Vocadra' },
    ],
  ] as [string, Partial<RoutingProfile>, Partial<RoutingProfile>][])(
    'start from %s',
    async (_, start, sent) => {
      answerSaves();
      const user = userEvent.setup();
      const dialog = open(start);
      await listsLoaded();
      await user.click(within(dialog).getByRole('button', { name: 'Сохранить' }));
      await waitFor(() => expect(onClose).toHaveBeenCalled());
      expect(saved()).toStrictEqual([
        {
          name: 'Работа',
          storageMode: 'LOCAL',
          asanaAutoPush: true,
          asanaProjectMode: start.asanaProjectMode ?? 'EXISTING',
          ...sent,
        },
      ]);
    },
  );

  it('answers for a workspace no longer chosen do not replace the lists', async () => {
    const late = { projects: deferred<Reply>(), teams: deferred<Reply>() };
    const answer = (kind: 'projects' | 'teams', list: (w: string) => unknown) => (call: ServiceCall) =>
      workspaceOf(call) === 'w1' ? late[kind].promise : { json: { [kind]: list(workspaceOf(call)) } };
    service.route('GET /v1/integrations/asana/projects', answer('projects', projectsOf));
    service.route('GET /v1/integrations/asana/teams', answer('teams', teamsOf));
    answerSaves();
    const user = userEvent.setup();
    const dialog = open({ asanaWorkspaceGid: 'w1' });

    const workspace = await within(dialog).findByRole('combobox', { name: 'Workspace' });
    await user.selectOptions(workspace, 'w2');
    await within(dialog).findByRole('option', { name: 'w2 project' });
    await act(async () => {
      late.projects.resolve({ json: { projects: projectsOf('w1') } });
      late.teams.resolve({ json: { teams: teamsOf('w1') } });
      for (let i = 0; i < 10; i += 1) await settle();
    });

    const project = within(dialog).getByRole('combobox', { name: 'Проект' });
    expect(
      within(project)
        .getAllByRole('option')
        .map((o) => o.textContent),
    ).toStrictEqual(['Мои задачи (без проекта)', 'w2 project']);
    await user.click(within(dialog).getByRole('radio', { name: 'Создать новый' }));
    const team = within(dialog).getByRole('combobox', { name: 'Команда' });
    expect(
      within(team)
        .getAllByRole('option')
        .map((o) => o.textContent),
    ).toStrictEqual(['w2 team 1', 'w2 team 2']);
    await user.click(within(dialog).getByRole('button', { name: 'Сохранить' }));
    await waitFor(() => expect(saved()).toHaveLength(1));
    expect(saved()[0]).toMatchObject({ asanaWorkspaceGid: 'w2', asanaTeamGid: 'w2-t1' });
  });

  it('shows a spinner while the workspaces load', async () => {
    const workspaces = deferred<Reply>();
    service.route('GET /v1/integrations/asana/workspaces', () => workspaces.promise);
    const dialog = open({ asanaWorkspaceGid: 'w1' });
    expect(within(dialog).getByLabelText('Загрузка')).toBeTruthy();
    expect(within(dialog).queryByRole('combobox', { name: 'Workspace' })).toBeNull();
    await act(async () => workspaces.resolve({ json: { workspaces: [{ gid: 'w1', name: 'w1' }] } }));
    expect(await within(dialog).findByRole('combobox', { name: 'Workspace' })).toBeTruthy();
  });

  it('without a linked Asana asks for nothing, keeps the switch still and says where to link it', async () => {
    useIntegrationStore.setState({ asana: { connected: false } });
    answerSaves();
    const user = userEvent.setup();
    const dialog = open({ asanaAutoPush: false, asanaWorkspaceGid: 'w9', asanaProjectGid: 'kept' });
    const autoSend = within(dialog).getByRole('switch', { name: 'Авто-отправка задач в Asana' });
    await user.click(autoSend);
    expect(autoSend.getAttribute('aria-checked')).toBe('false');
    expect(
      within(dialog).getByText('Подключите Asana во вкладке «Интеграции», чтобы настроить проект.'),
    ).toBeTruthy();
    expect(within(dialog).queryByRole('radio', { name: 'Существующий' })).toBeNull();
    // What cannot be changed here is sent back as it was.
    await user.click(within(dialog).getByRole('button', { name: 'Сохранить' }));
    await waitFor(() => expect(saved()).toHaveLength(1));
    expect(saved()[0]).toMatchObject({ asanaWorkspaceGid: 'w9', asanaProjectGid: 'kept' });
    expect(service.callsTo('GET /v1/integrations/asana/workspaces')).toStrictEqual([]);
  });
});

describe('saving', () => {
  it('a new project left blank is called "Vocadra"', async () => {
    answerSaves();
    const user = userEvent.setup();
    const dialog = open({
      asanaProjectMode: 'CREATE_NEW',
      asanaWorkspaceGid: 'w1',
      asanaNewProjectName: 'Старое',
    });
    await listsLoaded();
    const name = within(dialog).getByRole('textbox', { name: 'Название нового проекта' });
    expect((name as HTMLInputElement).value).toBe('Старое');
    await user.clear(name);
    await user.type(name, '   ');
    await user.click(within(dialog).getByRole('button', { name: 'Сохранить' }));
    await waitFor(() => expect(saved()).toHaveLength(1));
    expect(saved()[0]).toMatchObject({ asanaProjectMode: 'CREATE_NEW', asanaNewProjectName: 'Vocadra' });
  });

  it('needs a name, and shows the profile message when the service refuses', async () => {
    service.route('PATCH /v1/profiles/p', () => ({
      status: 409,
      json: { code: 'profile_name_taken', message: 'taken' },
    }));
    const user = userEvent.setup();
    const dialog = open({ asanaAutoPush: false });
    const name = within(dialog).getByRole('textbox', { name: 'Название' });
    const save = within(dialog).getByRole('button', { name: 'Сохранить' });
    await user.clear(name);
    expect(save.hasAttribute('disabled')).toBe(true);
    await user.type(name, '  Дом ');
    await user.click(save);
    expect(await within(dialog).findByRole('alert')).toHaveProperty(
      'textContent',
      'Профиль с таким именем уже есть',
    );
    expect(saved()[0]).toMatchObject({ name: 'Дом' });
    expect(onClose).not.toHaveBeenCalled();
  });

  it('warns that recordings stay local while Drive is not linked', async () => {
    useIntegrationStore.setState({ drive: { connected: false } });
    const user = userEvent.setup();
    const dialog = open({ asanaAutoPush: false });
    const note = 'Подключите Google Drive во вкладке «Интеграции», иначе записи останутся локально.';
    expect(within(dialog).queryByText(note)).toBeNull();
    await user.click(within(dialog).getByRole('radio', { name: 'Оба' }));
    expect(within(dialog).getByText(note)).toBeTruthy();
  });
});

describe('the footer', () => {
  it('deletes only after a second word, and a refused delete withdraws the question', async () => {
    let reply: Reply = { status: 404, json: { code: 'profile_not_found', message: 'gone' } };
    service.route('DELETE /v1/profiles/p', () => reply);
    const user = userEvent.setup();
    const dialog = open({ asanaAutoPush: false });
    await user.click(within(dialog).getByRole('button', { name: 'Удалить' }));
    expect(within(dialog).getByRole('button', { name: 'Нет' })).toBeTruthy();
    expect(service.callsTo('DELETE /v1/profiles/p')).toStrictEqual([]);

    await user.click(within(dialog).getByRole('button', { name: 'Удалить' }));
    expect(await within(dialog).findByRole('alert')).toHaveProperty('textContent', 'Профиль не найден');
    expect(within(dialog).queryByRole('button', { name: 'Нет' })).toBeNull();
    expect(onClose).not.toHaveBeenCalled();

    reply = { status: 204 };
    await user.click(within(dialog).getByRole('button', { name: 'Удалить' }));
    await user.click(within(dialog).getByRole('button', { name: 'Удалить' }));
    await waitFor(() => expect(onClose).toHaveBeenCalledOnce());
  });

  it('makes the profile the default one, saying why when it cannot', async () => {
    let reply: Reply = { status: 409, json: { code: 'profile_default_conflict', message: 'x' } };
    service.route('PATCH /v1/profiles/p', () => reply);
    const user = userEvent.setup();
    const dialog = open({ asanaAutoPush: false });
    await user.click(within(dialog).getByRole('button', { name: 'Сделать основным' }));
    expect(await within(dialog).findByRole('alert')).toHaveProperty(
      'textContent',
      'Не удалось назначить основным — попробуйте ещё раз',
    );

    reply = { json: profile('p', 2, { isDefault: true }) };
    service.route('GET /v1/profiles', () => ({
      json: { profiles: [profile('home', 1), profile('p', 2, { isDefault: true })], defaultProfileId: 'p' },
    }));
    await user.click(within(dialog).getByRole('button', { name: 'Сделать основным' }));
    expect(await within(dialog).findByText('по умолчанию')).toBeTruthy();
    expect(within(dialog).queryByRole('button', { name: 'Удалить' })).toBeNull();
    expect(service.callsTo('PATCH /v1/profiles/p').map((c) => c.body)).toStrictEqual([
      { isDefault: true },
      { isDefault: true },
    ]);
  });

  it('Escape closes this dialog and nothing under it', async () => {
    const underneath = vi.fn();
    document.addEventListener('keydown', underneath);
    try {
      const user = userEvent.setup();
      open({ asanaAutoPush: false });
      await user.keyboard('{Escape}');
      expect(onClose).toHaveBeenCalledOnce();
      expect(underneath).not.toHaveBeenCalled();
    } finally {
      document.removeEventListener('keydown', underneath);
    }
  });
});
