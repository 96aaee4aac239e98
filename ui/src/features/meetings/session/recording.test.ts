// Starting, timing and stopping a recording against the stand-in page: the recording notice, what
// the new meeting is created with, the recorded time around pauses, the hourly check-in and the note
// hotkey.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../../../shared/api/transport';
import { trayState } from '../../../shared/trayState';
import { useProfileStore } from '../../integrations';
import { useSettingsStore } from '../../settings';
import type { SessionPhase } from '../types';
import { useMeetingSessionStore } from './sessionStore';
import {
  STOP_RESULT,
  callsTo,
  fire,
  page,
  phase,
  record,
  sent,
  session,
  setUpPage,
  settle,
  tearDownPage,
} from './testSession';

beforeEach(setUpPage);
afterEach(tearDownPage);

const HOUR = 3_600_000;

describe('the recording notice', () => {
  it('holds a first call until it is accepted, and asks again after it was declined', async () => {
    useSettingsStore.setState({ meetingConsentGiven: false });
    await session().start('CALL');
    expect(session().consentOpen).toBe(true);
    expect(phase().kind).toBe('idle');
    expect(callsTo('POST /v1/meeting/initiate')).toHaveLength(0);

    session().cancelConsent();
    expect(session().consentOpen).toBe(false);
    expect(phase().kind).toBe('idle');

    await session().start('IN_PERSON');
    expect(session().consentOpen).toBe(true);
    session().confirmConsent();
    await settle();
    expect(useSettingsStore.getState().meetingConsentGiven).toBe(true);
    expect(session().consentOpen).toBe(false);
    expect(phase()).toEqual({ kind: 'recording', source: 'IN_PERSON', meetingId: 'm1' });
    expect(sent('meeting_start')).toEqual([{ source: 'IN_PERSON' }]);
  });

  it('is not needed for a voice note', async () => {
    useSettingsStore.setState({ meetingConsentGiven: false });
    await session().start('VOICE_NOTE');
    expect(session().consentOpen).toBe(false);
    expect(phase().kind).toBe('recording');
  });
});

describe('starting', () => {
  const busy: SessionPhase[] = [
    { kind: 'preparing' },
    { kind: 'recording', source: 'IN_PERSON', meetingId: 'x' },
    { kind: 'countdown', source: 'CALL', meetingId: 'x', stop: STOP_RESULT, secondsLeft: 3 },
    { kind: 'uploading', progress: 20 },
  ];
  it.each(busy)('does nothing while $kind', async (busyPhase) => {
    useMeetingSessionStore.setState({ phase: busyPhase });
    await session().start('CALL');
    await fire('note:start');
    expect(phase()).toEqual(busyPhase);
    expect(callsTo('POST /v1/meeting/initiate')).toHaveLength(0);
    expect(sent('meeting_start')).toHaveLength(0);
  });

  it.each([
    ['CALL', { profileId: 'work' }],
    ['IN_PERSON', { profileId: 'work' }],
    ['VOICE_NOTE', { noteDate: '2030-05-07' }],
  ] as const)(
    'creates a %s meeting with the device hash, the time zone and its own members',
    async (source, own) => {
      useProfileStore.getState().select('work');
      await session().start(source, { noteDate: '2030-05-07' });
      const [call] = callsTo('POST /v1/meeting/initiate');
      expect(call!.headers['x-hw']).toMatch(/^[0-9a-f]{64}$/);
      expect(call!.body).toEqual({
        source,
        timezone: Intl.DateTimeFormat().resolvedOptions().timeZone,
        ...own,
      });
      expect(phase()).toEqual({ kind: 'recording', source, meetingId: 'm1' });
      expect(trayState.winner()).toBe('recording');
      // Named in the journal, so a recording the program left behind can give its meeting up.
      expect(sent('journal_set_meeting')).toEqual([{ meetingId: 'm1' }]);
    },
  );

  it('records on when the journal cannot take the meeting id', async () => {
    page.service.shell.handle('journal_set_meeting', () => Promise.reject('not_recording'));
    await session().start('IN_PERSON');
    await settle();
    expect(phase()).toEqual({ kind: 'recording', source: 'IN_PERSON', meetingId: 'm1' });
  });

  it('sends the default profile when none was chosen, and the app name when a caller gives one', async () => {
    await session().start('CALL', { appName: 'Zoom' });
    expect(callsTo('POST /v1/meeting/initiate')[0]!.body).toMatchObject({
      profileId: 'home',
      appName: 'Zoom',
    });
  });

  it.each([
    [
      'the service refuses',
      () =>
        page.service.route('POST /v1/meeting/initiate', () => ({
          status: 500,
          json: { message: 'Сбой сервиса' },
        })),
      'Сбой сервиса',
    ],
    [
      'no microphone',
      () => page.service.shell.handle('meeting_start', () => Promise.reject('no_input_device')),
      'Микрофон не найден',
    ],
    [
      'an answer without a meeting',
      () => page.service.route('POST /v1/meeting/initiate', () => ({ json: {} })),
      'Сервис не создал запись — попробуйте ещё раз',
    ],
  ])('ends in an error without retry when %s', async (_, arrange, message) => {
    arrange();
    await session().start('CALL');
    expect(phase()).toEqual({ kind: 'error', message, retry: false });
    expect(trayState.winner()).toBe('error');
    expect(sent('journal_set_meeting')).toEqual([]);
    // A new start is allowed from the error.
    page.service.route('POST /v1/meeting/initiate', () => ({ json: { meetingId: 'm9' } }));
    page.service.shell.handle('meeting_start', () => null);
    await session().start('CALL');
    expect(phase()).toMatchObject({ kind: 'recording', meetingId: 'm9' });
  });
});

describe('recorded time', () => {
  it('counts whole seconds, as the clocks show them, and leaves pauses out', async () => {
    await record('CALL', 1000);
    expect(session().elapsedMs).toBe(1000);
    session().pause();
    expect(session()).toMatchObject({ paused: true, elapsedMs: 1000 });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(session().elapsedMs).toBe(1000);
    session().resume();
    await vi.advanceTimersByTimeAsync(800);
    expect(session()).toMatchObject({ paused: false, elapsedMs: 1000 });
    await vi.advanceTimersByTimeAsync(200);
    expect(session()).toMatchObject({ paused: false, elapsedMs: 2000 });
    expect(sent('meeting_pause')).toHaveLength(1);
    expect(sent('meeting_resume')).toHaveLength(1);
    // Pausing twice or resuming a running recording sends nothing more.
    session().resume();
    session().pause();
    session().pause();
    expect(sent('meeting_pause')).toHaveLength(2);
    expect(sent('meeting_resume')).toHaveLength(1);
  });
});

describe('the hourly check-in', () => {
  it('asks after an hour of recorded time, pauses left out, and stops a call nobody answers 180 s later', async () => {
    await record('CALL', HOUR - 10_000);
    session().pause();
    await vi.advanceTimersByTimeAsync(30 * 60_000);
    session().resume();
    await vi.advanceTimersByTimeAsync(9_800);
    expect(session().checkInSecondsLeft).toBe(0);
    await vi.advanceTimersByTimeAsync(200);
    expect(session().checkInSecondsLeft).toBe(180);
    expect(page.notes).toEqual([
      ['Созвон ещё идёт?', 'Подтвердите в панели записи — иначе запись остановится через 3 мин.'],
    ]);
    expect(page.panel.at(-1)).toMatchObject({ kind: 'recording', checkInSecondsLeft: 180 });

    await vi.advanceTimersByTimeAsync(179_000);
    expect(session().checkInSecondsLeft).toBe(1);
    expect(sent('meeting_stop')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1000);
    expect(session().checkInSecondsLeft).toBe(0);
    expect(sent('meeting_stop')).toHaveLength(1);
    expect(phase()).toMatchObject({ kind: 'countdown', secondsLeft: 5 });
    // And it is sent as usual.
    await vi.advanceTimersByTimeAsync(5000);
    await settle();
    expect(sent('meeting_upload')).toHaveLength(1);
  });

  it('keeps counting down while paused', async () => {
    await record('IN_PERSON', HOUR);
    expect(session().checkInSecondsLeft).toBe(180);
    session().pause();
    await vi.advanceTimersByTimeAsync(180_000);
    expect(sent('meeting_stop')).toHaveLength(1);
  });

  it('an answer moves the next question an hour of recorded time further', async () => {
    await record('CALL', HOUR + 30_000);
    expect(session().checkInSecondsLeft).toBe(150);
    await fire('meeting:control', { action: 'checkin' });
    expect(session().checkInSecondsLeft).toBe(0);
    await vi.advanceTimersByTimeAsync(HOUR - 200);
    expect(session().checkInSecondsLeft).toBe(0);
    await vi.advanceTimersByTimeAsync(200);
    expect(session().checkInSecondsLeft).toBe(180);
    expect(page.notes).toHaveLength(2);
    expect(sent('meeting_stop')).toHaveLength(0);
  });

  it('never comes for a voice note', async () => {
    await record('VOICE_NOTE', 2 * HOUR);
    expect(session().checkInSecondsLeft).toBe(0);
    expect(page.notes).toEqual([]);
  });
});

describe('stopping', () => {
  it.each([
    ['CALL', 'countdown'],
    ['IN_PERSON', 'countdown'],
    ['VOICE_NOTE', 'processing'],
  ] as const)('a %s goes on to %s', async (source, next) => {
    await record(source);
    await session().stop();
    await settle();
    expect(phase().kind).toBe(next);
    expect(sent('meeting_upload')).toHaveLength(next === 'countdown' ? 0 : 1);
    expect(trayState.winner()).toBe('processing');
  });

  it('a call counts 5, 4, 3, 2, 1 before it sends', async () => {
    await record('CALL');
    await session().stop();
    const seconds = () => page.panel.filter((s) => s.kind === 'countdown').map((s) => s.secondsLeft);
    await vi.advanceTimersByTimeAsync(4000);
    expect(seconds()).toEqual([5, 4, 3, 2, 1]);
    expect(sent('meeting_upload')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1000);
    await settle();
    expect(seconds()).toEqual([5, 4, 3, 2, 1]);
    expect(sent('meeting_upload')).toHaveLength(1);
  });

  it('"Отправить" sends at once and only once', async () => {
    await record('CALL');
    await session().stop();
    await fire('meeting:control', { action: 'send' });
    expect(sent('meeting_upload')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(sent('meeting_upload')).toHaveLength(1);
  });

  it('a failed stop ends in an error without retry, and a second press while stopping sends nothing', async () => {
    let fail!: (reason: string) => void;
    page.service.shell.handle('meeting_stop', () => new Promise((_, reject) => (fail = reject)));
    await record('CALL');
    const stopping = session().stop();
    await session().stop();
    session().pause();
    expect(sent('meeting_stop')).toHaveLength(1);
    expect(sent('meeting_pause')).toHaveLength(0);
    fail('no_audio_captured');
    await stopping;
    expect(phase()).toMatchObject({ kind: 'error', retry: false });
    expect((phase() as { message: string }).message).toMatch(/^Микрофон не дал звука\./);
    expect(trayState.winner()).toBe('error');
  });
});

describe('the note hotkey', () => {
  it('records a note for today and stops only a note', async () => {
    vi.setSystemTime(new Date(2030, 0, 9, 23, 59));
    await fire('note:start');
    expect(callsTo('POST /v1/meeting/initiate')[0]!.body).toMatchObject({
      source: 'VOICE_NOTE',
      noteDate: '2030-01-09',
    });
    expect(phase()).toMatchObject({ kind: 'recording', source: 'VOICE_NOTE' });
    await fire('note:stop');
    expect(sent('meeting_stop')).toHaveLength(1);
    expect(page.upserts[0]).toMatchObject({ source: 'VOICE_NOTE', noteDate: '2030-01-09' });

    session().cancelUpload();
    await session().start('CALL');
    await fire('note:stop');
    expect(sent('meeting_stop')).toHaveLength(1);
    expect(phase().kind).toBe('recording');
  });
});

describe('outside the desktop shell', () => {
  afterEach(() => setTransport(null));

  it('sends no command and finalises with its own measure of the recording', async () => {
    // The bridge now reports no shell: a command would be refused and end the flow in an error.
    page.service.shell.isShell = () => false;
    const requests: { url: string; body: unknown }[] = [];
    setTransport(async (url, init) => {
      requests.push({ url, body: init.body === undefined ? undefined : JSON.parse(init.body) });
      const path = new URL(url).pathname;
      const json =
        path === '/v1/meeting/initiate'
          ? { meetingId: 'web-1' }
          : path === '/v1/auth/refresh'
            ? { accessToken: 'a2', refreshToken: 'r2' }
            : {};
      return new Response(JSON.stringify(json), { status: 200 });
    });
    await record('CALL', 7400);
    expect(phase()).toMatchObject({ kind: 'recording', meetingId: 'web-1' });
    await session().stop();
    await vi.advanceTimersByTimeAsync(5000);
    await settle();
    expect(phase()).toMatchObject({ kind: 'processing', meetingId: 'web-1' });
    expect(requests.find((r) => r.url.endsWith('/v1/meeting/web-1/finalize'))?.body).toEqual({
      totalChunks: 0,
      durationSec: 7,
      fileSize: 0,
      channelLayout: 'stereo',
    });
    expect(page.service.shell.sent.filter(([name]) => name.startsWith('meeting_'))).toEqual([]);
  });
});
