// From a stopped recording to the processing phase against the stand-in page: cancelling the send,
// the local copies, the token refresh, replacement meetings, cancelling the upload and "Повторить".
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred } from '../../../shared/testShell';
import { trayState } from '../../../shared/trayState';
import { useSettingsStore, type AudioRetention } from '../../settings';
import { useMeetingSessionStore } from './sessionStore';
import {
  STOP_RESULT,
  callsTo,
  fire,
  page,
  phase,
  record,
  recordAndSend,
  sent,
  session,
  setUpPage,
  settle,
  tearDownPage,
} from './testSession';

beforeEach(setUpPage);
afterEach(tearDownPage);

const EXPIRED_MESSAGE = 'Сессия загрузки истекла (запись была длиннее лимита). Нажмите «Повторить».';

describe('the send countdown', () => {
  it.each([
    ['the section', () => session().cancelSend()],
    ['the panel', () => fire('meeting:control', { action: 'cancel' })],
  ])('cancelled from %s deletes the new meeting and sends nothing', async (_, cancel) => {
    await record('CALL');
    await session().stop();
    await vi.advanceTimersByTimeAsync(2000);
    await cancel();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(callsTo('DELETE /v1/meeting/m1')).toHaveLength(1);
    expect(sent('meeting_upload')).toEqual([]);
    expect(sent('meeting_save_audio')).toEqual([]);
    expect(callsTo('POST /v1/meeting/m1/finalize')).toEqual([]);
    expect(sent('journal_discard')).toEqual([{ id: STOP_RESULT.journalId }]);
    expect(session()).toMatchObject({ phase: { kind: 'idle' }, elapsedMs: 0 });
    expect(trayState.winner()).toBe('idle');
  });

  it('a delete the service refuses changes nothing for the user', async () => {
    page.service.route('DELETE /v1/meeting/m1', () => ({ status: 500 }));
    await record('CALL');
    await session().stop();
    session().cancelSend();
    await settle();
    expect(phase().kind).toBe('idle');
  });
});

describe('uploading and finalising', () => {
  it('keeps a local copy, uploads with a fresh token and the service chunk limit, then finalises and lists it', async () => {
    page.service.route('POST /v1/meeting/initiate', () => ({
      json: { meetingId: 'm1', maxChunkSize: 2_000_000 },
    }));
    // Started in one minute, delivered in the next: the list goes by the start, as the service does.
    vi.setSystemTime(new Date('2030-03-04T05:06:50.000Z'));
    await recordAndSend('IN_PERSON');
    expect(sent('meeting_save_audio')).toEqual([{ meetingId: 'm1' }]);
    expect(sent('meeting_upload')).toEqual([
      {
        apiBase: 'https://api.vocadra.test',
        accessToken: 'access-2',
        meetingId: 'm1',
        maxChunkSize: 2_000_000,
      },
    ]);
    expect(callsTo('POST /v1/meeting/m1/finalize')[0]!.body).toEqual({
      totalChunks: 3,
      durationSec: 13,
      fileSize: STOP_RESULT.fileSize,
      channelLayout: 'stereo',
    });
    expect(sent('journal_discard')).toEqual([{ id: STOP_RESULT.journalId }]);
    expect(page.upserts).toEqual([
      {
        id: 'm1',
        source: 'IN_PERSON',
        status: 'QUEUED',
        title: null,
        createdAt: '2030-03-04T05:06:50.000Z',
        durationSeconds: 13,
        detectedSpeakers: null,
        language: null,
      },
    ]);
    expect(phase()).toEqual({
      kind: 'processing',
      meetingId: 'm1',
      status: 'QUEUED',
      progress: 15,
      estimatedReadyAt: '2030-01-01T10:00:00Z',
    });
    expect(trayState.winner()).toBe('processing');
  });

  it('shows the backend progress while uploading and only then', async () => {
    const upload = deferred<{ totalChunks: number }>();
    page.service.shell.handle('meeting_upload', () => upload.promise);
    await recordAndSend('VOICE_NOTE');
    await fire('meeting:upload', { progress: 66 });
    expect(phase()).toEqual({ kind: 'uploading', progress: 66 });
    upload.resolve({ totalChunks: 3 });
    await settle();
    await fire('meeting:upload', { progress: 100 });
    expect(phase()).toMatchObject({ kind: 'processing', progress: 15 });
  });

  it('a recording shorter than half a second is finalised as one second', async () => {
    page.service.shell.handle('meeting_stop', () => ({ ...STOP_RESULT, durationSec: 0.2 }));
    await recordAndSend('VOICE_NOTE');
    expect(callsTo('POST /v1/meeting/m1/finalize')[0]!.body).toMatchObject({ durationSec: 1 });
  });

  it.each<[AudioRetention, string[]]>([
    ['30d', ['m1', 'm2', 'm3']],
    ['never', []],
  ])(
    'an upload session that expires three times tries two new meetings, with retention %s keeping copies of %j',
    async (retention, saved) => {
      useSettingsStore.setState({ audioRetention: retention });
      page.service.shell.handle('meeting_upload', () => Promise.reject('upload_expired'));
      await recordAndSend('CALL');
      expect(sent('meeting_upload').map((a) => a.meetingId)).toEqual(['m1', 'm2', 'm3']);
      expect(callsTo('POST /v1/meeting/initiate').map((c) => c.body)).toEqual(
        Array(3).fill(expect.objectContaining({ source: 'CALL', profileId: 'home' })),
      );
      expect(sent('meeting_save_audio').map((a) => a.meetingId)).toEqual(saved);
      expect(phase()).toEqual({ kind: 'error', message: EXPIRED_MESSAGE, retry: true });
      expect(trayState.winner()).toBe('error');
      expect(page.notes).toEqual([
        ['Созвон: не удалось отправить', 'Откройте Vocadra и нажмите «Повторить».'],
      ]);
    },
  );

  it('a replacement meeting takes over: the upload that follows succeeds under it', async () => {
    let refused = false;
    page.service.shell.handle('meeting_upload', () => {
      if (refused) return { totalChunks: 2 };
      refused = true;
      return Promise.reject('upload_expired');
    });
    vi.setSystemTime(new Date('2030-03-04T05:06:50.000Z'));
    await recordAndSend('VOICE_NOTE');
    expect(callsTo('POST /v1/meeting/m2/finalize')[0]!.body).toMatchObject({ totalChunks: 2 });
    expect(callsTo('POST /v1/meeting/m1/finalize')).toEqual([]);
    expect(phase()).toMatchObject({ kind: 'processing', meetingId: 'm2' });
    // Listed by when the replacement was created, once the recording had stopped.
    expect(page.upserts).toMatchObject([{ id: 'm2', createdAt: '2030-03-04T05:07:02.000Z' }]);
  });

  describe('a refused token', () => {
    beforeEach(() => {
      page.service.shell.handle('meeting_upload', ({ accessToken }) =>
        accessToken === 'access-3' ? { totalChunks: 1 } : Promise.reject('unauthorized'),
      );
    });

    it('is renewed and the upload tried once more', async () => {
      let renewals = 0;
      page.service.route('POST /v1/auth/refresh', () => {
        renewals += 1;
        return { json: { accessToken: `access-${renewals + 1}`, refreshToken: 'r' } };
      });
      await recordAndSend('CALL');
      expect(sent('meeting_upload').map((a) => a.accessToken)).toEqual(['access-2', 'access-3']);
      expect(phase().kind).toBe('processing');
    });

    it('a second refusal ends with "Сессия истекла — войдите заново" and a retry', async () => {
      await recordAndSend('CALL');
      expect(sent('meeting_upload').map((a) => a.accessToken)).toEqual(['access-2', 'access-2']);
      expect(phase()).toEqual({ kind: 'error', message: 'Сессия истекла — войдите заново', retry: true });
      expect(sent('journal_discard')).toEqual([]);
    });

    it('without a renewal the refusal stands at once', async () => {
      page.service.route('POST /v1/auth/refresh', () => ({ status: 401, json: { code: 'invalid_refresh' } }));
      await recordAndSend('CALL');
      expect(sent('meeting_upload')).toHaveLength(1);
      expect(phase()).toEqual({ kind: 'error', message: 'Сессия истекла — войдите заново', retry: true });
    });
  });

  it.each([
    ['no_recording', 'Нет записанного аудио'],
    [
      'Чанк 2/3: HTTP 413 Payload Too Large',
      'Файл записи слишком большой для загрузки. Попробуйте запись покороче.',
    ],
  ])('a failure that a retry cannot mend (%s) offers none and notifies nobody', async (error, message) => {
    page.service.shell.handle('meeting_upload', () => Promise.reject(error));
    await recordAndSend('CALL');
    expect(phase()).toEqual({ kind: 'error', message, retry: false });
    expect(page.notes).toEqual([]);
  });
});

describe('cancelling', () => {
  it('during the upload asks the backend to stop and goes back to idle when it has', async () => {
    const upload = deferred<never>();
    page.service.shell.handle('meeting_upload', () => upload.promise);
    await recordAndSend('CALL');
    await fire('meeting:control', { action: 'cancel' });
    expect(sent('meeting_cancel_upload')).toHaveLength(1);
    expect(phase().kind).toBe('uploading');
    upload.reject('cancelled');
    await settle();
    expect(session()).toMatchObject({ phase: { kind: 'idle' }, elapsedMs: 0 });
    expect(trayState.winner()).toBe('idle');
    expect(callsTo('POST /v1/meeting/m1/finalize')).toEqual([]);
    expect(page.notes).toEqual([]);
  });

  it('before the backend upload has begun keeps it from beginning', async () => {
    const renewal = deferred<{ json: unknown }>();
    page.service.route('POST /v1/auth/refresh', () => renewal.promise);
    await recordAndSend('CALL');
    session().cancelUpload();
    renewal.resolve({ json: { accessToken: 'access-2', refreshToken: 'r' } });
    await settle();
    expect(sent('meeting_upload')).toEqual([]);
    expect(phase().kind).toBe('idle');
  });

  it('during processing stops following and goes back to idle', async () => {
    await recordAndSend('CALL');
    await vi.advanceTimersByTimeAsync(5000);
    expect(callsTo('GET /v1/meeting/m1/status')).toHaveLength(1);
    await fire('meeting:control', { action: 'cancel' });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(callsTo('GET /v1/meeting/m1/status')).toHaveLength(1);
    expect(session()).toMatchObject({ phase: { kind: 'idle' }, elapsedMs: 0 });
    expect(trayState.winner()).toBe('idle');
  });
});

describe('"Повторить"', () => {
  it('sends the same audio again under a new meeting', async () => {
    let failing = true;
    page.service.shell.handle('meeting_upload', () =>
      failing ? Promise.reject('Чанк 1/3: HTTP 500 oops') : { totalChunks: 3 },
    );
    await recordAndSend('IN_PERSON');
    expect(phase()).toEqual({ kind: 'error', message: 'Чанк 1/3: HTTP 500 oops', retry: true });
    expect(page.notes).toEqual([
      ['Встреча: не удалось отправить', 'Откройте Vocadra и нажмите «Повторить».'],
    ]);
    failing = false;
    await session().retryUpload();
    expect(sent('meeting_upload').map((a) => a.meetingId)).toEqual(['m1', 'm2']);
    expect(callsTo('POST /v1/meeting/m2/finalize')[0]!.body).toMatchObject({ durationSec: 13 });
    expect(page.upserts.map((i) => [i.id, i.source])).toEqual([['m2', 'IN_PERSON']]);
    expect(phase()).toMatchObject({ kind: 'processing', meetingId: 'm2' });
  });

  it('a new meeting the service refuses ends in an error that may be retried again', async () => {
    page.service.shell.handle('meeting_upload', () => Promise.reject('Чанк 1/3: timeout'));
    await recordAndSend('CALL');
    page.service.route('POST /v1/meeting/initiate', () => ({
      status: 503,
      json: { message: 'Сервис перегружен' },
    }));
    await session().retryUpload();
    expect(phase()).toEqual({ kind: 'error', message: 'Сервис перегружен', retry: true });
    expect(trayState.winner()).toBe('error');
  });

  it('without an upload this page began says there is nothing to send', async () => {
    useMeetingSessionStore.setState({ phase: { kind: 'error', message: 'x', retry: true } });
    await session().retryUpload();
    expect(phase()).toEqual({ kind: 'error', message: 'Нет записи для повторной отправки', retry: false });
    expect(callsTo('POST /v1/meeting/initiate')).toEqual([]);
  });

  it('does nothing for an error that offers no retry', async () => {
    useMeetingSessionStore.setState({ phase: { kind: 'error', message: 'x', retry: false } });
    await session().retryUpload();
    expect(phase()).toEqual({ kind: 'error', message: 'x', retry: false });
  });

  it('"Закрыть" dismisses the error', async () => {
    page.service.shell.handle('meeting_upload', () => Promise.reject('Чанк 1/3: timeout'));
    await recordAndSend('CALL');
    session().dismissError();
    expect(session()).toMatchObject({ phase: { kind: 'idle' }, elapsedMs: 0 });
    expect(trayState.winner()).toBe('idle');
  });
});
