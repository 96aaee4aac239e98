// Following a finalised meeting against the stand-in page: the status requests and their timing,
// the list item kept current, the finished record, the notices and the polls that give up.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { trayState } from '../../../shared/trayState';
import { useProfileStore } from '../../integrations';
import { installMeetingSession } from './install';
import { callsTo, page, phase, recordAndSend, session, setUpPage, settle, tearDownPage } from './testSession';

beforeEach(setUpPage);
afterEach(tearDownPage);

const polls = () => callsTo('GET /v1/meeting/m1/status').length;

describe('following the processing', () => {
  it('gives way to a new recording, which keeps the profile chosen for it', async () => {
    page.statuses = [{ json: { status: 'TRANSCRIBING', progress: 40 } }];
    await recordAndSend('CALL');
    expect(phase()).toMatchObject({ kind: 'processing', meetingId: 'm1' });
    useProfileStore.getState().select('work');
    await session().start('IN_PERSON');
    expect(phase()).toEqual({ kind: 'recording', source: 'IN_PERSON', meetingId: 'm2' });
    expect(callsTo('POST /v1/meeting/initiate')[1]!.body).toMatchObject({ profileId: 'work' });
    // The old meeting is left to the list: no more status requests, no notice, no record fetched.
    await vi.advanceTimersByTimeAsync(20_000);
    expect(polls()).toBe(0);
    expect(page.notes).toEqual([]);
    expect(page.finished).toEqual([]);
  });

  it('asks first after 5 s and then every 5 s, keeping the phase and the list item current', async () => {
    page.statuses = [
      { json: { status: 'TRANSCRIBING', progress: 40 } },
      { json: { status: 'SUMMARIZING', title: 'Планёрка', detectedSpeakers: 2 } },
      { json: { status: 'SUMMARIZING', progress: 80 } },
    ];
    await recordAndSend('CALL');
    await vi.advanceTimersByTimeAsync(4999);
    expect(polls()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(polls()).toBe(1);
    expect(phase()).toMatchObject({
      status: 'TRANSCRIBING',
      progress: 40,
      estimatedReadyAt: '2030-01-01T10:00:00Z',
    });
    await vi.advanceTimersByTimeAsync(5000);
    // An answer without progress keeps the last one.
    expect(phase()).toMatchObject({ status: 'SUMMARIZING', progress: 40 });
    await vi.advanceTimersByTimeAsync(5000);
    expect(polls()).toBe(3);
    expect(page.patches).toEqual([
      { source: 'CALL', id: 'm1', fields: { status: 'TRANSCRIBING' } },
      { source: 'CALL', id: 'm1', fields: { status: 'SUMMARIZING', title: 'Планёрка', detectedSpeakers: 2 } },
      { source: 'CALL', id: 'm1', fields: { status: 'SUMMARIZING' } },
    ]);
  });

  it.each([
    ['DONE', {}, ['Созвон готов', 'Конспект и задачи готовы — откройте Vocadra.'], ['m1']],
    ['FAILED', {}, ['Созвон: обработка не удалась', 'Запись не обработана.'], []],
    ['FAILED', { error: 'no_speech' }, ['Созвон: обработка не удалась', 'no_speech'], []],
    ['EXPIRED', {}, ['Созвон: обработка не удалась', 'Запись не обработана.'], []],
  ])('a final %s %j ends the cycle with a notice', async (status, extra, note, finished) => {
    page.statuses = [{ json: { status, progress: 100, ...extra } }];
    useProfileStore.getState().select('work');
    await recordAndSend('CALL');
    await vi.advanceTimersByTimeAsync(5000);
    expect(page.patches.map((p) => p.fields)).toEqual([
      { status, ...('error' in extra ? { failureCode: extra.error } : {}) },
    ]);
    expect(page.finished).toEqual(finished);
    expect(page.notes).toEqual([note]);
    expect(session()).toMatchObject({ phase: { kind: 'idle' }, elapsedMs: 0 });
    expect(trayState.winner()).toBe('idle');
    // The next recording starts again with the default routing profile.
    expect(useProfileStore.getState().selectedId).toBeNull();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(polls()).toBe(1);
  });

  it('a finished record that cannot be fetched still ends the cycle', async () => {
    page.statuses = [{ json: { status: 'DONE' } }];
    await recordAndSend('VOICE_NOTE');
    const finishing = vi.fn(() => Promise.reject(new Error('offline')));
    // Through the same installation: the services are replaced, the listeners stay.
    installMeetingSession({
      upsertMeeting: () => undefined,
      patchMeeting: () => undefined,
      finishRecord: finishing,
      syncPanel: () => undefined,
      notify: (title, body) => void page.notes.push([title, body]),
    });
    await vi.advanceTimersByTimeAsync(5000);
    expect(finishing).toHaveBeenCalledWith('m1');
    expect(phase().kind).toBe('idle');
    expect(page.notes).toEqual([['Заметка готов', 'Конспект и задачи готовы — откройте Vocadra.']]);
  });

  it('gives up after 24 failed requests in a row, a success between them starting the count again', async () => {
    const fail = { status: 502, text: 'Bad gateway' };
    page.statuses = [...Array(23).fill(fail), { json: { status: 'QUEUED' } }, ...Array(24).fill(fail)];
    await recordAndSend('CALL');
    await vi.advanceTimersByTimeAsync(24 * 5000);
    expect(phase()).toMatchObject({ kind: 'processing', status: 'QUEUED' });
    await vi.advanceTimersByTimeAsync(23 * 5000);
    expect(phase().kind).toBe('processing');
    await vi.advanceTimersByTimeAsync(5000);
    expect(phase()).toEqual({
      kind: 'error',
      message: 'Не удалось получить статус обработки — проверьте сеть',
      retry: false,
    });
    expect(trayState.winner()).toBe('error');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(polls()).toBe(48);
  });

  it('a meeting the service no longer knows ends at once', async () => {
    page.statuses = [{ status: 404, json: { code: 'not_found', message: 'Not found' } }];
    await recordAndSend('CALL');
    await vi.advanceTimersByTimeAsync(5000);
    expect(phase()).toEqual({ kind: 'error', message: 'Запись не найдена на сервере', retry: false });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(polls()).toBe(1);
  });

  it('an answer that arrives after a cancel changes nothing', async () => {
    let answer!: (reply: { json: unknown }) => void;
    page.service.route('GET /v1/meeting/m1/status', () => new Promise((resolve) => (answer = resolve)));
    await recordAndSend('CALL');
    await vi.advanceTimersByTimeAsync(5000);
    session().cancelUpload();
    answer({ json: { status: 'DONE' } });
    await settle();
    expect(phase().kind).toBe('idle');
    expect(page.finished).toEqual([]);
    expect(page.notes).toEqual([]);
  });
});
