// The device copies and speaker names in both homes (the shell's app-data files, and page storage
// outside the shell), and the fetch-keep-acknowledge sequence of a finished record.
import { afterEach, describe, expect, it } from 'vitest';
import { installSignedInService } from '../../../shared/api/testService';
import { removeTestShell } from '../../../shared/testShell';
import {
  CONTENT_FILE,
  SPEAKERS_FILE,
  deleteContent,
  mergeContent,
  readContent,
  readSpeakerNames,
  saveContent,
  setSpeakerName,
} from './contentStore';
import { CONTENT_EXPIRED_TEXT, finishRecord, loadRecordContent } from './recordFetch';
import { detail } from './testRecords';

afterEach(() => {
  removeTestShell();
  localStorage.clear();
});

type Home = 'shell' | 'page';

/** Where a home keeps one record's copy and names, as raw values. */
async function home(kind: Home) {
  const service = kind === 'shell' ? await installSignedInService() : null;
  return {
    content: (id: string) =>
      service
        ? service.files.get(CONTENT_FILE)?.get(id)
        : (JSON.parse(localStorage.getItem(`vocadra-meeting-${id}`) ?? 'null') ?? undefined),
    names: (id: string) =>
      service
        ? service.files.get(SPEAKERS_FILE)?.get(id)
        : (JSON.parse(localStorage.getItem(`vocadra-speakers-${id}`) ?? 'null') ?? undefined),
  };
}

describe.each<Home>(['shell', 'page'])('kept in the %s store', (kind) => {
  it('saves, reads, merges into and deletes a copy', async () => {
    const stored = await home(kind);
    await saveContent(detail('m1'));
    await saveContent({ ...detail(''), id: undefined, meetingId: 'm2' });
    await saveContent({ ...detail(''), id: undefined });
    expect(await readContent('m1')).toStrictEqual(detail('m1'));
    expect((await readContent('m2'))?.meetingId).toBe('m2');

    await mergeContent('m1', { asanaSyncedAt: '2025-03-10T12:00:00Z', asanaProjectName: 'Маркетинг' });
    await mergeContent('absent', { asanaSyncedAt: 'x' });
    expect(stored.content('m1')).toStrictEqual({
      ...detail('m1'),
      asanaSyncedAt: '2025-03-10T12:00:00Z',
      asanaProjectName: 'Маркетинг',
    });
    expect(await readContent('absent')).toBeUndefined();

    await setSpeakerName('m1', 'u', 'Анна');
    await deleteContent('m1');
    expect([stored.content('m1'), stored.names('m1')]).toStrictEqual([undefined, undefined]);
    expect(await readContent('m1')).toBeUndefined();
  });

  it('trims speaker names, drops blank ones, and keeps two quick renames', async () => {
    const stored = await home(kind);
    expect(await readSpeakerNames('m1')).toStrictEqual({});
    await Promise.all([setSpeakerName('m1', 'u', '  Анна '), setSpeakerName('m1', 's', 'Борис')]);
    expect(stored.names('m1')).toStrictEqual({ u: 'Анна', s: 'Борис' });
    await setSpeakerName('m1', 'u', '   ');
    expect(await readSpeakerNames('m1')).toStrictEqual({ s: 'Борис' });
    await setSpeakerName('m1', 's', '');
    expect(stored.names('m1')).toBeUndefined();
  });
});

describe('unreadable stores', () => {
  it('reads nothing from a garbled page-storage entry', async () => {
    localStorage.setItem('vocadra-meeting-m1', '{not json');
    localStorage.setItem('vocadra-speakers-m1', '["a"]');
    expect(await readContent('m1')).toBeUndefined();
    expect(await readSpeakerNames('m1')).toStrictEqual({});
  });

  it('reads nothing from a shell store that fails, and deletes without complaint', async () => {
    await installSignedInService({
      commands: {
        'shell:store.get': () => Promise.reject('io error'),
        'shell:store.delete': () => Promise.reject('io error'),
      },
    });
    expect(await readContent('m1')).toBeUndefined();
    expect(await readSpeakerNames('m1')).toStrictEqual({});
    await expect(deleteContent('m1')).resolves.toBeUndefined();
  });
});

describe('a finished record', () => {
  it('is fetched, kept and then acknowledged', async () => {
    const service = await installSignedInService();
    const order: string[] = [];
    service.route('GET /v1/meeting/m1', () => {
      order.push('fetch');
      return { json: { ...detail('m1'), id: undefined } };
    });
    service.route('POST /v1/meeting/m1/ack', () => {
      order.push(`ack (kept: ${service.files.get(CONTENT_FILE)?.has('m1')})`);
      return { status: 204 };
    });
    await finishRecord('m1');
    expect(order).toStrictEqual(['fetch', 'ack (kept: true)']);
    expect((await readContent('m1'))?.id).toBe('m1');
  });

  it.each<[string, Record<string, () => unknown>, object]>([
    ['the copy cannot be stored', { 'shell:store.set': () => Promise.reject('disk full') }, detail('m1')],
    ['the record is not finished', {}, detail('m1', { status: 'SUMMARIZING' })],
  ])('is not acknowledged when %s', async (_name, commands, answer) => {
    const service = await installSignedInService({ commands });
    service.route('GET /v1/meeting/m1', () => ({ json: answer }));
    await expect(finishRecord('m1')).resolves.toBeUndefined();
    expect(service.callsTo('POST /v1/meeting/m1/ack')).toHaveLength(0);
  });

  it('is asked for once when the dialog and the controller want it at the same moment', async () => {
    const service = await installSignedInService();
    service.route('GET /v1/meeting/m1', () => ({ json: detail('m1') }));
    const [shown] = await Promise.all([loadRecordContent('m1'), finishRecord('m1')]);
    expect(shown).toStrictEqual({ detail: detail('m1') });
    expect(await loadRecordContent('m1')).toStrictEqual({ detail: detail('m1') });
    expect(service.callsTo('GET /v1/meeting/m1')).toHaveLength(1);
    expect(service.callsTo('POST /v1/meeting/m1/ack')).toHaveLength(1);
  });

  it.each<[string, () => unknown, object]>([
    [
      'content already delivered',
      () => ({ status: 410, json: { code: 'content_expired', message: 'Gone' } }),
      { error: CONTENT_EXPIRED_TEXT, expired: true },
    ],
    [
      'another refusal',
      () => ({ status: 500, json: { message: 'Сбой' } }),
      { error: 'Сбой', expired: false },
    ],
    ['no answer', () => Promise.reject('offline'), { error: 'Не удалось загрузить', expired: false }],
  ])('explains why it cannot be shown: %s', async (_name, reply, expected) => {
    const service = await installSignedInService();
    service.route('GET /v1/meeting/m1', reply as never);
    expect(await loadRecordContent('m1')).toStrictEqual(expected);
  });
});
