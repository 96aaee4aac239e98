// The sending dialog against a fake service whose Asana lists answer when the test says: where it
// starts, what a workspace switch loads (and what a late answer may not touch), the task lists, the
// new project, and a send seen from the record dialog.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
  settle,
  type Reply,
  installSignedInService,
  type SignedInService,
} from '../../shared/api/testService';
import { deferred, removeTestShell } from '../../shared/testShell';
import { useIntegrationStore } from '../integrations';
import {
  CONTENT_FILE,
  MeetingSection,
  provideRecordActions,
  resetMeetingListForTest,
  saveContent,
  type AsanaSent,
  type MeetingDetail,
  type MeetingTask,
} from '../meetings';
import { NO_TASKS_TEXT, WORKSPACES_FAILED_TEXT } from './AsanaDialog';
import { ASANA_TASKS_PATH, type AsanaEntry } from './asanaSend';
import { ChatDialogs } from './ChatDialogs';
import { chatRecordActions, openAsanaSend, resetChatDialogsForTest } from './dialogs';
import { record, task } from './testChat';

type ListKind = 'projects' | 'teams' | 'users';
const ASANA = '/v1/integrations/asana';

let service: SignedInService;
let withdraw: () => void = () => undefined;
// Answers the test holds back: per list and workspace, released with `answer`.
let held: Map<string, ReturnType<typeof deferred<Reply>>>;
let lists: Record<string, Partial<Record<ListKind, AsanaEntry[]>>>;

function holdList(kind: ListKind, workspace: string) {
  const pending = deferred<Reply>();
  held.set(`${kind}:${workspace}`, pending);
  return pending;
}

// Releases a held answer and lets everything it sets off run to its end, so that what the test
// sees afterwards includes whatever that answer changed.
const answer = (kind: ListKind, workspace: string) =>
  act(async () => {
    held.get(`${kind}:${workspace}`)!.resolve({ json: { [kind]: lists[workspace]?.[kind] ?? [] } });
    await settle();
    await settle();
  });

beforeEach(async () => {
  service = await installSignedInService();
  held = new Map();
  lists = {};
  for (const kind of ['projects', 'teams', 'users'] as const) {
    service.route(`GET ${ASANA}/${kind}`, ({ path }) => {
      const workspace = new URL(path, 'https://x').searchParams.get('workspace')!;
      return (
        held.get(`${kind}:${workspace}`)?.promise ?? { json: { [kind]: lists[workspace]?.[kind] ?? [] } }
      );
    });
  }
  service.route(`GET ${ASANA}/workspaces`, () => ({
    json: {
      workspaces: [
        { gid: 'w1', name: 'Работа' },
        { gid: 'w2', name: 'Личное' },
      ],
    },
  }));
});

afterEach(() => {
  cleanup();
  withdraw();
  resetChatDialogsForTest();
  useIntegrationStore.setState({ asana: null });
  resetMeetingListForTest();
  removeTestShell();
});

const entries = (prefix: string, ...names: string[]) =>
  names.map((name, i) => ({ gid: `${prefix}${i + 1}`, name }));
const field = (label: string) => screen.getByLabelText(label) as HTMLSelectElement;
const optionTexts = (label: string) => [...field(label).options].filter((o) => !o.hidden).map((o) => o.text);
const selected = (label: string) => field(label).selectedOptions[0]?.text;
const sendButton = () => screen.getByRole('button', { name: /^Отправить \(\d+\)$|^Отправляем…$/ });

function openDialog(tasks: MeetingTask[], meetingId = 'm1') {
  render(<ChatDialogs />);
  let result: AsanaSent | null | undefined;
  act(() => {
    void openAsanaSend({ meetingId, tasks }).then((sent) => {
      result = sent;
    });
  });
  return () => result;
}

const loaded = () => waitFor(() => expect(screen.queryByLabelText('Загрузка')).toBeNull());

describe('where it starts', () => {
  it('a spinner until the workspaces arrive, then the remembered workspace and project', async () => {
    useIntegrationStore.setState({
      asana: { connected: true, lastWorkspaceGid: 'w2', lastProjectGid: 'p2' },
    });
    lists.w2 = { projects: entries('p', 'Маркетинг', 'Релиз') };
    const workspaces = deferred<Reply>();
    service.route(`GET ${ASANA}/workspaces`, () => workspaces.promise);
    openDialog([task('Сделать')]);
    expect(screen.getByLabelText('Загрузка')).toBeTruthy();
    await act(async () => workspaces.resolve({ json: { workspaces: entries('w', 'Работа', 'Личное') } }));
    await loaded();
    expect(selected('Workspace')).toBe('Личное');
    await waitFor(() => expect(selected('Проект')).toBe('Релиз'));
    expect(optionTexts('Проект')).toStrictEqual([
      'Мои задачи (без проекта)',
      'Маркетинг',
      'Релиз',
      '+ Создать новый проект…',
    ]);
    // Only the chosen workspace's lists were asked for.
    expect(
      service.calls
        .filter((c) => c.path.includes('?workspace='))
        .map((c) => c.path)
        .sort(),
    ).toStrictEqual([
      `${ASANA}/projects?workspace=w2`,
      `${ASANA}/teams?workspace=w2`,
      `${ASANA}/users?workspace=w2`,
    ]);
  });

  it.each<[string, { lastWorkspaceGid?: string; lastProjectGid?: string } | null]>([
    ['nothing is remembered', null],
    ['the remembered ones are no longer listed', { lastWorkspaceGid: 'w9', lastProjectGid: 'p9' }],
  ])('when %s: the first workspace and its first project', async (_, remembered) => {
    if (remembered) useIntegrationStore.setState({ asana: { connected: true, ...remembered } });
    lists.w1 = { projects: entries('p', 'Маркетинг', 'Релиз') };
    openDialog([task('Сделать')]);
    await loaded();
    expect(selected('Workspace')).toBe('Работа');
    await waitFor(() => expect(selected('Проект')).toBe('Маркетинг'));
  });

  it('a workspace without projects leaves the tasks in the user’s own list', async () => {
    openDialog([task('Сделать')]);
    await loaded();
    await waitFor(() => expect(field('Проект').disabled).toBe(false));
    expect(selected('Проект')).toBe('Мои задачи (без проекта)');
  });

  it('says so when the workspaces cannot be read, and sends nothing', async () => {
    service.route(`GET ${ASANA}/workspaces`, () => ({ status: 502, json: { code: 'asana_down' } }));
    openDialog([task('Сделать')]);
    expect(await screen.findByText(WORKSPACES_FAILED_TEXT)).toBeTruthy();
    expect(screen.queryByLabelText('Workspace')).toBeNull();
    expect(sendButton().hasAttribute('disabled')).toBe(true);
  });
});

describe('switching the workspace', () => {
  it('loads the three lists together; answers for the workspace left behind change nothing', async () => {
    const tasks = [
      task('A', { ownerHint: 'Иван' }),
      task('B', { ownerHint: 'Иван' }),
      task('C', { ownerHint: 'Оля' }),
    ];
    lists.w1 = {
      projects: entries('a', 'Старый проект'),
      teams: entries('ta', 'Старая команда'),
      users: entries('ua', 'Иван Старый'),
    };
    lists.w2 = {
      projects: entries('b', 'Новый проект'),
      teams: entries('tb', 'Новая команда'),
      users: entries('ub', 'Оля Новая', 'Иван Новый'),
    };
    for (const kind of ['projects', 'teams', 'users'] as const) holdList(kind, 'w1');
    for (const kind of ['projects', 'teams', 'users'] as const) holdList(kind, 'w2');
    openDialog(tasks);
    await loaded();
    // All three asked for at once, before any answered.
    await waitFor(() => expect(service.calls.filter((c) => c.path.endsWith('workspace=w1'))).toHaveLength(3));
    expect(field('Проект').disabled).toBe(true);

    fireEvent.change(field('Workspace'), { target: { value: 'w2' } });
    await waitFor(() => expect(service.calls.filter((c) => c.path.endsWith('workspace=w2'))).toHaveLength(3));
    for (const kind of ['projects', 'teams', 'users'] as const) await answer(kind, 'w2');
    await waitFor(() => expect(selected('Исполнитель')).toBe('Иван Новый'));
    for (const kind of ['projects', 'teams', 'users'] as const) await answer(kind, 'w1');

    expect(selected('Workspace')).toBe('Личное');
    expect(optionTexts('Проект')).toStrictEqual([
      'Мои задачи (без проекта)',
      'Новый проект',
      '+ Создать новый проект…',
    ]);
    expect(selected('Проект')).toBe('Новый проект');
    expect(field('Проект').disabled).toBe(false);
    expect(optionTexts('Исполнитель')).toStrictEqual(['— не назначать —', 'Оля Новая', 'Иван Новый']);
    expect(selected('Исполнитель')).toBe('Иван Новый');
    fireEvent.change(field('Проект'), { target: { value: 'new' } });
    expect(optionTexts('Команда')).toStrictEqual(['Новая команда']);
  });

  it('clears the assignee and keeps a listed team and a new-project choice', async () => {
    lists.w1 = { teams: entries('t', 'Дизайн', 'Разработка'), users: entries('u', 'Оля') };
    lists.w2 = { teams: [{ gid: 't2', name: 'Разработка' }], users: entries('v', 'Пётр') };
    openDialog([task('Сделать')]);
    await loaded();
    await waitFor(() => expect(optionTexts('Исполнитель')).toContain('Оля'));
    fireEvent.change(field('Исполнитель'), { target: { value: 'u1' } });
    fireEvent.change(field('Проект'), { target: { value: 'new' } });
    fireEvent.change(field('Команда'), { target: { value: 't2' } });

    fireEvent.change(field('Workspace'), { target: { value: 'w2' } });
    await waitFor(() => expect(optionTexts('Исполнитель')).toContain('Пётр'));
    expect(selected('Проект')).toBe('+ Создать новый проект…');
    expect(selected('Команда')).toBe('Разработка');
    expect(selected('Исполнитель')).toBe('— не назначать —');
  });

  it('without a project the assignee’s first entry is the user', async () => {
    lists.w1 = { users: entries('u', 'Оля') };
    openDialog([task('Сделать')]);
    await loaded();
    await waitFor(() => expect(optionTexts('Исполнитель')).toStrictEqual(['Я (мои задачи)', 'Оля']));
  });
});

describe('the tasks', () => {
  const TASKS = [
    task('Уверенная', { ownerHint: 'Иван', dueOn: '2026-03-10', importance: 'high', confidence: 0.9 }),
    task('Сомнительная', { importance: 'normal', confidence: 'low' }),
    task('Без оценки'),
    task('Слабая', { confidence: 0.3 }),
  ];

  it('confident ones ticked; the others under a closed fold with their number, unticked', async () => {
    const user = userEvent.setup();
    openDialog(TASKS);
    await loaded();
    const box = (name: string) =>
      screen.getByRole('checkbox', { name: new RegExp(name) }) as HTMLInputElement;
    expect(box('Уверенная').checked).toBe(true);
    expect(box('Без оценки').checked).toBe(true);
    expect(screen.getByText('👤 Иван')).toBeTruthy();
    expect(screen.getByText('📅 2026-03-10')).toBeTruthy();
    expect(screen.getByText('❗ high')).toBeTruthy();
    expect(screen.queryByText('Сомнительная')).toBeNull();
    expect(sendButton().textContent).toBe('Отправить (2)');

    await user.click(screen.getByRole('button', { name: 'Возможно задачи (2)' }));
    expect(box('Сомнительная').checked).toBe(false);
    expect(box('Слабая').checked).toBe(false);
    // Shown here even when it is "normal".
    expect(screen.getByText('❗ normal')).toBeTruthy();
    await user.click(box('Слабая'));
    await user.click(box('Уверенная'));
    expect(sendButton().textContent).toBe('Отправить (2)');
    await user.click(box('Без оценки'));
    await user.click(box('Слабая'));
    expect(sendButton().hasAttribute('disabled')).toBe(true);
  });

  it('says when the record has none', async () => {
    openDialog([]);
    await loaded();
    expect(screen.getByText(NO_TASKS_TEXT)).toBeTruthy();
    expect(screen.queryByRole('button', { name: /Возможно задачи/ })).toBeNull();
    expect(sendButton().hasAttribute('disabled')).toBe(true);
  });
});

describe('a new project', () => {
  it('asks for a name (focused), offers the teams, and sends them', async () => {
    const user = userEvent.setup();
    lists.w1 = { projects: entries('p', 'Маркетинг'), teams: entries('t', 'Дизайн', 'Разработка') };
    service.route(`POST ${ASANA_TASKS_PATH}`, () => ({ json: { projectName: 'Запуск' } }));
    const result = openDialog([task('Сделать')]);
    await loaded();
    await waitFor(() => expect(field('Проект').disabled).toBe(false));
    fireEvent.change(field('Проект'), { target: { value: 'new' } });
    const name = screen.getByPlaceholderText('Название нового проекта');
    expect(document.activeElement).toBe(name);
    expect(sendButton().hasAttribute('disabled')).toBe(true);
    await user.type(name, '   ');
    expect(sendButton().hasAttribute('disabled')).toBe(true);
    await user.type(name, 'Запуск ');
    fireEvent.change(field('Команда'), { target: { value: 't2' } });
    await user.click(sendButton());
    await waitFor(() => expect(result()).toStrictEqual({ projectName: 'Запуск' }));
    expect(service.callsTo(`POST ${ASANA_TASKS_PATH}`)[0]!.body).toStrictEqual({
      meetingId: 'm1',
      workspaceGid: 'w1',
      tasks: [{ title: 'Сделать' }],
      newProjectName: 'Запуск',
      teamGid: 't2',
    });
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('sending from a record', () => {
  async function openRecord(detail: MeetingDetail) {
    const user = userEvent.setup();
    await saveContent(detail);
    service.route('GET /v1/meeting', () => ({
      json: { meetings: [{ ...detail, transcript: undefined, summary: undefined }], nextCursor: null },
    }));
    withdraw = provideRecordActions(chatRecordActions);
    render(
      <>
        <MeetingSection source="CALL" />
        <ChatDialogs />
      </>,
    );
    await user.click(await screen.findByText(detail.title!));
    await waitFor(() => expect(screen.queryByLabelText('Загрузка')).toBeNull());
    await user.click(screen.getByRole('button', { name: 'Отправить в Asana' }));
    await loaded();
    return user;
  }

  it('sends the ticked tasks in the record’s order, marks the copy and the record dialog', async () => {
    const tasks = [
      task('Первая', { confidence: 0.2 }),
      task('Вторая', { ownerHint: 'Оля' }),
      task('Третья', { confidence: 'low' }),
    ];
    lists.w1 = { projects: entries('p', 'Релиз'), users: entries('u', 'Ольга Кузнецова', 'Оля Петрова') };
    service.route(`POST ${ASANA_TASKS_PATH}`, () => ({ json: { projectName: 'Релиз' } }));
    const user = await openRecord(record('m1', tasks));
    await waitFor(() => expect(selected('Исполнитель')).toBe('Оля Петрова'));
    await user.click(screen.getByRole('button', { name: 'Возможно задачи (2)' }));
    await user.click(screen.getByRole('checkbox', { name: /Третья/ }));
    await user.click(screen.getByRole('checkbox', { name: /Первая/ }));
    await user.click(sendButton());

    expect(await screen.findByText('Отправлено в Asana · Релиз')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Отправить в Asana' })).toBeNull();
    expect(service.callsTo(`POST ${ASANA_TASKS_PATH}`)[0]!.body).toStrictEqual({
      meetingId: 'm1',
      workspaceGid: 'w1',
      tasks: [tasks[0], tasks[1], tasks[2]],
      projectGid: 'p1',
      assigneeGid: 'u2',
    });
    expect(service.files.get(CONTENT_FILE)!.get('m1')).toMatchObject({ asanaProjectName: 'Релиз' });

    // Opened again, the record reads it from its device copy.
    await user.keyboard('{Escape}');
    await user.click(screen.getByText('Встреча m1'));
    expect(await screen.findByText('Отправлено в Asana · Релиз')).toBeTruthy();
  });

  it('a failed send keeps the dialog open with the service’s message and marks nothing', async () => {
    service.route(`POST ${ASANA_TASKS_PATH}`, () => ({
      status: 409,
      json: { code: 'asana_not_connected', message: 'Asana не подключена' },
    }));
    const user = await openRecord(record('m1', [task('Сделать')]));
    await user.click(sendButton());
    const dialog = screen.getByRole('dialog', { name: 'Отправить в Asana' });
    expect(await within(dialog).findByText('Asana не подключена')).toBeTruthy();
    expect(sendButton().hasAttribute('disabled')).toBe(false);
    expect(service.files.get(CONTENT_FILE)!.get('m1')).not.toHaveProperty('asanaSyncedAt');
    await user.click(within(dialog).getByRole('button', { name: 'Отмена' }));
    expect(screen.queryByRole('dialog', { name: 'Отправить в Asana' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Отправить в Asana' })).toBeTruthy();
  });

  it('a summary with only action items offers their texts, all ticked', async () => {
    const detail = record('m2', [], { summary: { text: 'Итог', actionItems: ['Позвонить', 'Написать'] } });
    await openRecord(detail);
    for (const name of ['Позвонить', 'Написать']) {
      expect((screen.getByRole('checkbox', { name }) as HTMLInputElement).checked).toBe(true);
    }
    expect(sendButton().textContent).toBe('Отправить (2)');
  });
});
