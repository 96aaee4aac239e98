// The rules of a send to Asana: whom the tasks are guessed to belong to, what is refused before any
// request, what the request carries, and what it leaves on the device copy of the record.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installSignedInService, type SignedInService } from '../../shared/api/testService';
import { removeTestShell } from '../../shared/testShell';
import { CONTENT_FILE, readContent, saveContent, type MeetingTask } from '../meetings';
import {
  ASANA_TASKS_PATH,
  mostFrequentOwner,
  namesMatch,
  refusal,
  sendBody,
  sendTasks,
  suggestedAssignee,
  type SendForm,
} from './asanaSend';
import { record, task } from './testChat';

const owners = (...hints: (string | undefined)[]): MeetingTask[] =>
  hints.map((ownerHint, i) => task(`Задача ${i}`, ownerHint === undefined ? {} : { ownerHint }));

describe('the most frequent owner', () => {
  it.each<[string, MeetingTask[], string | null]>([
    ['the owner named most often', owners('Оля', 'Иван', 'Иван'), 'Иван'],
    ['on a tie, the one met first', owners('Оля', 'Иван', 'Иван', 'Оля'), 'Оля'],
    ['hints trimmed before counting', owners(' Иван', 'Оля', 'Иван  '), 'Иван'],
    ['blank hints not counted', owners('  ', '', undefined, '  ', 'Оля'), 'Оля'],
    ['nobody without hints', owners(undefined, ' '), null],
  ])('%s', (_, tasks, owner) => {
    expect(mostFrequentOwner(tasks)).toBe(owner);
  });
});

describe('a user name against an owner', () => {
  it.each<[string, string, boolean]>([
    ['Иван Петров', 'иван петров', true],
    ['Иван Петров', 'Петров', true],
    ['Ирина', 'Ирина Смирнова', true],
    ['Иван Сидоров', 'Иван Петров', true],
    ['  ОЛЯ  ', 'оля', true],
    ['Пётр', 'Иван', false],
    ['Мария Иванова', 'Иван Петров', false],
    ['', 'Иван', false],
    ['Иван', '   ', false],
  ])('%j and %j: %s', (user, owner, matches) => {
    expect(namesMatch(user, owner)).toBe(matches);
  });

  it('preselects the first user matching the owner named most often', () => {
    const users = [
      { gid: '1', name: 'Оля Кузнецова' },
      { gid: '2', name: 'Иван Сидоров' },
      { gid: '3', name: 'Иван Петров' },
    ];
    expect(suggestedAssignee(users, owners('Иван Петров', 'Оля', 'Иван Петров'))).toBe('2');
    expect(suggestedAssignee(users, owners('Пётр'))).toBe('');
    expect(suggestedAssignee(users, owners())).toBe('');
  });
});

const form = (extra: Partial<SendForm> = {}): SendForm => ({
  workspace: 'w1',
  project: { kind: 'existing', gid: 'p1' },
  newProjectName: '',
  team: '',
  assignee: '',
  ...extra,
});
const TEAMS = [{ gid: 't1', name: 'Команда' }];
const TASKS = [task('Написать отчёт', { ownerHint: 'Иван', confidence: 0.9 })];

describe('before any request', () => {
  it.each<[string, SendForm, string | null]>([
    [
      'a new project without a name',
      form({ project: { kind: 'new' }, newProjectName: '  ', team: 't1' }),
      'Введите название нового проекта',
    ],
    [
      'a new project without a team where teams exist',
      form({ project: { kind: 'new' }, newProjectName: 'Релиз' }),
      'Выберите команду для нового проекта',
    ],
    [
      'a new project with name and team',
      form({ project: { kind: 'new' }, newProjectName: 'Релиз', team: 't1' }),
      null,
    ],
    ['an existing project', form(), null],
    ['no project', form({ project: { kind: 'none' } }), null],
  ])('%s', (_, sent, refused) => {
    expect(refusal(sent, TEAMS)).toBe(refused);
  });

  it('a new project needs no team in a workspace without teams', () => {
    expect(refusal(form({ project: { kind: 'new' }, newProjectName: 'Релиз' }), [])).toBeNull();
  });
});

describe('the request body', () => {
  it.each<[string, SendForm, Record<string, unknown>]>([
    ['an existing project', form(), { projectGid: 'p1' }],
    ['no project', form({ project: { kind: 'none' } }), { noProject: true }],
    [
      'a new project with a team',
      form({ project: { kind: 'new' }, newProjectName: '  Релиз 2.0 ', team: 't1' }),
      { newProjectName: 'Релиз 2.0', teamGid: 't1' },
    ],
    [
      'a new project without a team',
      form({ project: { kind: 'new' }, newProjectName: 'Релиз' }),
      { newProjectName: 'Релиз' },
    ],
    ['an assignee', form({ assignee: 'u7' }), { projectGid: 'p1', assigneeGid: 'u7' }],
  ])('%s', (_, sent, where) => {
    expect(sendBody('m1', sent, TASKS)).toStrictEqual({
      meetingId: 'm1',
      workspaceGid: 'w1',
      tasks: TASKS,
      ...where,
    });
  });
});

describe('sending', () => {
  let service: SignedInService;
  const NOW = () => new Date('2026-03-02T10:15:00.000Z');
  const copy = () => service.files.get(CONTENT_FILE)?.get('m1');

  beforeEach(async () => {
    service = await installSignedInService();
    await saveContent(record('m1', TASKS));
  });
  afterEach(removeTestShell);

  it('marks the device copy with the time and the project the service names', async () => {
    service.route(`POST ${ASANA_TASKS_PATH}`, () => ({ json: { projectName: 'Релиз' } }));
    expect(await sendTasks('m1', form(), TEAMS, TASKS, NOW)).toStrictEqual({
      ok: true,
      projectName: 'Релиз',
    });
    expect(service.callsTo(`POST ${ASANA_TASKS_PATH}`)[0]!.body).toStrictEqual(sendBody('m1', form(), TASKS));
    expect(copy()).toStrictEqual({
      ...record('m1', TASKS),
      asanaSyncedAt: '2026-03-02T10:15:00.000Z',
      asanaProjectName: 'Релиз',
    });
  });

  it('an answer without a project name leaves the name null', async () => {
    service.route(`POST ${ASANA_TASKS_PATH}`, () => ({ json: {} }));
    expect(await sendTasks('m1', form({ project: { kind: 'none' } }), TEAMS, TASKS, NOW)).toStrictEqual({
      ok: true,
      projectName: null,
    });
    expect(await readContent('m1')).toMatchObject({
      asanaSyncedAt: NOW().toISOString(),
      asanaProjectName: null,
    });
  });

  it('a record without a device copy gets none from a send', async () => {
    service.route(`POST ${ASANA_TASKS_PATH}`, () => ({ json: { projectName: 'Релиз' } }));
    expect((await sendTasks('other', form(), TEAMS, TASKS, NOW)).ok).toBe(true);
    expect(await readContent('other')).toBeUndefined();
  });

  it.each<[string, () => never | { status: number; json: unknown }, string]>([
    [
      'the service’s message',
      () => ({ status: 403, json: { code: 'asana_reauth', message: 'Доступ к Asana истёк' } }),
      'Доступ к Asana истёк',
    ],
    [
      'the fallback when there was no answer',
      () => {
        throw 'connection_refused';
      },
      'Не удалось отправить',
    ],
  ])('a failure shows %s and marks nothing', async (_, reply, error) => {
    service.route(`POST ${ASANA_TASKS_PATH}`, reply);
    expect(await sendTasks('m1', form(), TEAMS, TASKS, NOW)).toStrictEqual({ ok: false, error });
    expect(copy()).toStrictEqual(record('m1', TASKS));
  });

  it('a refused form asks the service nothing', async () => {
    const blank = form({ project: { kind: 'new' }, newProjectName: ' ' });
    expect(await sendTasks('m1', blank, [], TASKS, NOW)).toStrictEqual({
      ok: false,
      error: 'Введите название нового проекта',
    });
    expect(service.calls).toHaveLength(0);
  });
});
