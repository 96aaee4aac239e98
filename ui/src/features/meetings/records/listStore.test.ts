// The list store against a fake service and fake timers: paging, the shared error, removal, and the
// status poller's rounds.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installSignedInService, type SignedInService } from '../../../shared/api/testService';
import type { Reply } from '../../../shared/api/testService';
import { removeTestShell } from '../../../shared/testShell';
import type { MeetingSource } from '../types';
import { readContent, readSpeakerNames, saveContent, setSpeakerName } from './contentStore';
import { resetMeetingListForTest, useMeetingListStore } from './listStore';
import { detail, listItem } from './testRecords';

const NOW = new Date('2025-03-10T12:00:00Z');
const minutesAgo = (minutes: number) => new Date(NOW.getTime() - minutes * 60_000).toISOString();

let service: SignedInService;
const store = () => useMeetingListStore.getState();
const items = (source: MeetingSource = 'CALL') => store().lists[source].items;
const settle = () => vi.advanceTimersByTimeAsync(0);
const statusCalls = () => service.calls.filter((c) => c.path.endsWith('/status')).map((c) => c.path);
const listPage = (meetings: unknown[], nextCursor: string | null = null): Reply => ({
  json: { meetings, nextCursor },
});

beforeEach(async () => {
  vi.useFakeTimers({ now: NOW });
  service = await installSignedInService();
});

afterEach(() => {
  resetMeetingListForTest();
  removeTestShell();
  vi.useRealTimers();
});

describe('loading', () => {
  it('asks for the first page of a source, reads meetingId as id and keeps the cursor', async () => {
    service.route('GET /v1/meeting', () =>
      listPage([listItem('a'), { ...listItem(''), id: undefined, meetingId: 'b' }, { status: 'DONE' }], 'c2'),
    );
    await store().load('IN_PERSON');
    expect(service.calls[0]!.path).toBe('/v1/meeting?source=IN_PERSON&limit=30');
    expect(items('IN_PERSON').map((i) => i.id)).toStrictEqual(['a', 'b', '']);
    expect(store().lists.IN_PERSON).toMatchObject({ cursor: 'c2', loading: false });
    expect(items('CALL')).toStrictEqual([]);
  });

  it.each<[string, () => Reply | Promise<Reply>, string]>([
    [
      'a refused answer',
      () => ({ status: 500, json: { message: 'Сервис перегружен' } }),
      'Сервис перегружен',
    ],
    ['no answer at all', () => Promise.reject('connection refused'), 'Не удалось загрузить'],
  ])('keeps the list after %s, shows the error until a load succeeds', async (_name, failure, message) => {
    service.route('GET /v1/meeting', () => listPage([listItem('a')], 'c2'));
    await store().load('CALL');
    service.route('GET /v1/meeting', failure);
    await store().load('CALL');
    expect(store().error).toBe(message);
    expect(store().lists.CALL).toMatchObject({
      items: [expect.objectContaining({ id: 'a' })],
      cursor: 'c2',
      loading: false,
    });

    service.route('GET /v1/meeting', () => listPage([]));
    await store().load('IN_PERSON');
    expect(store().error).toBeNull();
  });

  it('appends the next page, and leaves list and cursor as they were when it fails', async () => {
    service.route('GET /v1/meeting', ({ path }) =>
      path.includes('cursor=p%2F2') ? listPage([listItem('b')], 'p3') : listPage([listItem('a')], 'p/2'),
    );
    await store().load('CALL');
    await store().loadMore('CALL');
    expect(service.calls.at(-1)!.path).toBe('/v1/meeting?source=CALL&limit=30&cursor=p%2F2');
    expect(items().map((i) => i.id)).toStrictEqual(['a', 'b']);

    service.route('GET /v1/meeting', () => ({ status: 502 }));
    await store().loadMore('CALL');
    expect(store().lists.CALL).toMatchObject({ cursor: 'p3', loading: false });
    expect(items().map((i) => i.id)).toStrictEqual(['a', 'b']);
    expect(store().error).toBeNull();
  });

  it('asks for no further page without a cursor or while loading', async () => {
    service.route('GET /v1/meeting', () => listPage([listItem('a')]));
    await store().loadMore('CALL');
    await store().load('CALL');
    await store().loadMore('CALL');
    expect(service.callsTo('GET /v1/meeting')).toHaveLength(1);

    useMeetingListStore.setState({
      lists: { ...store().lists, CALL: { items: [], loading: true, cursor: 'x' } },
    });
    await store().loadMore('CALL');
    expect(service.callsTo('GET /v1/meeting')).toHaveLength(1);
  });

  it('drops the answer of a load that a later load overtook', async () => {
    let release!: () => void;
    service.route(
      'GET /v1/meeting',
      () => new Promise<Reply>((resolve) => (release = () => resolve(listPage([listItem('old')])))),
    );
    const first = store().load('CALL');
    await settle();
    const releaseFirst = release;
    service.route('GET /v1/meeting', () => listPage([listItem('new')]));
    await store().load('CALL');
    releaseFirst();
    await first;
    expect(items().map((i) => i.id)).toStrictEqual(['new']);
  });
});

describe('loadAll', () => {
  it.each<[string, (page: number) => string | null, number, number]>([
    ['follows the cursors to the end', (page) => (page < 3 ? `c${page + 1}` : null), 4, 4],
    ['stops when a page repeats the cursor', (page) => (page < 2 ? `c${page + 1}` : 'c2'), 3, 3],
    ['follows at most 40 further pages', (page) => `c${page + 1}`, 41, 41],
  ])('%s', async (_name, cursorAfter, requests, itemCount) => {
    service.route('GET /v1/meeting', ({ path }) => {
      const page = Number(/cursor=c(\d+)/.exec(path)?.[1] ?? 0);
      return listPage([listItem(`n${page}`, { source: 'VOICE_NOTE' })], cursorAfter(page));
    });
    await store().loadAll('VOICE_NOTE');
    expect(service.callsTo('GET /v1/meeting')).toHaveLength(requests);
    expect(items('VOICE_NOTE')).toHaveLength(itemCount);
  });

  it('asks for no further page when the first one fails', async () => {
    useMeetingListStore.setState({
      lists: { ...store().lists, VOICE_NOTE: { items: [], loading: false, cursor: 'stale' } },
    });
    service.route('GET /v1/meeting', () => ({ status: 500 }));
    await store().loadAll('VOICE_NOTE');
    expect(service.callsTo('GET /v1/meeting')).toHaveLength(1);
  });
});

describe('the status poller', () => {
  it('asks for every pending item at once and every 4000 ms, applies what the answers carry, and stops when nothing is pending', async () => {
    let round = 0;
    const answers: Record<string, Reply[]> = {
      a: [
        { json: { status: 'TRANSCRIBING', progress: 40 } },
        { json: { status: 'DONE', title: 'Планёрка', durationSeconds: 600, detectedSpeakers: 3 } },
      ],
      b: [{ status: 503 }, { json: { status: 'FAILED', error: 'no_speech_detected' } }],
    };
    service.route('GET /v1/meeting', () =>
      listPage([
        listItem('a', { status: 'QUEUED', title: 'Было' }),
        { ...listItem('', { status: 'UPLOADING', createdAt: minutesAgo(5) }), id: undefined, meetingId: 'b' },
        listItem('done'),
      ]),
    );
    service.route('GET /v1/meeting/a/status', () => answers.a![round]!);
    service.route('GET /v1/meeting/b/status', () => answers.b![round]!);

    await store().load('CALL');
    await settle();
    expect(statusCalls()).toStrictEqual(['/v1/meeting/a/status', '/v1/meeting/b/status']);
    // The first answer has no title: the one shown stays.
    expect(items().map(({ id, status, title }) => [id, status, title])).toStrictEqual([
      ['a', 'TRANSCRIBING', 'Было'],
      ['b', 'UPLOADING', 'Встреча '],
      ['done', 'DONE', 'Встреча done'],
    ]);

    round = 1;
    await vi.advanceTimersByTimeAsync(3999);
    expect(statusCalls()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(statusCalls()).toHaveLength(4);
    expect(items()[0]).toMatchObject({
      status: 'DONE',
      title: 'Планёрка',
      durationSeconds: 600,
      detectedSpeakers: 3,
    });
    expect(items()[1]).toMatchObject({ status: 'FAILED', failureCode: 'no_speech_detected' });

    await vi.advanceTimersByTimeAsync(20_000);
    expect(statusCalls()).toHaveLength(4);
  });

  it('marks an item the service no longer knows as expired and keeps asking after other failures', async () => {
    service.route('GET /v1/meeting', () =>
      listPage([listItem('gone', { status: 'QUEUED' }), listItem('flaky', { status: 'QUEUED' })]),
    );
    service.route('GET /v1/meeting/gone/status', () => ({ status: 404, json: { code: 'not_found' } }));
    service.route('GET /v1/meeting/flaky/status', () => Promise.reject('network down'));
    await store().load('CALL');
    await settle();
    expect(items().map((i) => i.status)).toStrictEqual(['EXPIRED', 'QUEUED']);
    await vi.advanceTimersByTimeAsync(8000);
    expect(statusCalls()).toStrictEqual([
      '/v1/meeting/gone/status',
      '/v1/meeting/flaky/status',
      '/v1/meeting/flaky/status',
      '/v1/meeting/flaky/status',
    ]);
  });

  it('never asks about an upload stalled for over 30 minutes, and does not run for it alone', async () => {
    service.route('GET /v1/meeting', () =>
      listPage([listItem('old', { status: 'UPLOADING', createdAt: minutesAgo(31) })]),
    );
    await store().load('CALL');
    await vi.advanceTimersByTimeAsync(12_000);
    expect(statusCalls()).toStrictEqual([]);

    // The poller stopped, so an item handed in later starts a new one.
    store().upsert(listItem('new', { status: 'QUEUED' }));
    await settle();
    expect(statusCalls()).toStrictEqual(['/v1/meeting/new/status']);
  });

  it('runs once per source however often it is started', async () => {
    service.route('GET /v1/meeting', () => listPage([listItem('a', { status: 'QUEUED' })]));
    service.route('GET /v1/meeting/a/status', () => ({ json: { status: 'QUEUED' } }));
    await store().load('CALL');
    await store().load('CALL');
    store().upsert(listItem('b', { status: 'QUEUED' }));
    await settle();
    expect(statusCalls()).toStrictEqual(['/v1/meeting/a/status']);
    await vi.advanceTimersByTimeAsync(4000);
    expect(statusCalls().slice(1).sort()).toStrictEqual(['/v1/meeting/a/status', '/v1/meeting/b/status']);
  });
});

describe('changing the list', () => {
  it('upserts in place or first, and patches only the named item', () => {
    store().upsert(listItem('a'));
    store().upsert(listItem('b'));
    store().upsert(listItem('a', { title: 'Новое' }));
    expect(items().map((i) => [i.id, i.title])).toStrictEqual([
      ['b', 'Встреча b'],
      ['a', 'Новое'],
    ]);
    store().patch('CALL', 'b', { status: 'FAILED', failureCode: 'timeout' });
    store().patch('IN_PERSON', 'a', { title: 'не тот список' });
    expect(items().map((i) => [i.id, i.status, i.title])).toStrictEqual([
      ['b', 'FAILED', 'Встреча b'],
      ['a', 'DONE', 'Новое'],
    ]);
    expect(statusCalls()).toStrictEqual([]);
  });

  it.each<[string, Reply | null]>([
    ['the service deletes it', { status: 204 }],
    ['the service refuses', { status: 500 }],
  ])('removes a record from the list, the device and the service when %s', async (_name, reply) => {
    service.route('DELETE /v1/meeting/a', () => reply!);
    store().upsert(listItem('a'));
    store().upsert(listItem('b'));
    await saveContent(detail('a'));
    await setSpeakerName('a', 'u', 'Анна');

    const removal = store().remove('a', 'CALL');
    expect(items().map((i) => i.id)).toStrictEqual(['b']);
    await removal;
    expect(service.callsTo('DELETE /v1/meeting/a')).toHaveLength(1);
    expect(await readContent('a')).toBeUndefined();
    expect(await readSpeakerNames('a')).toStrictEqual({});
    expect(items().map((i) => i.id)).toStrictEqual(['b']);
  });
});
