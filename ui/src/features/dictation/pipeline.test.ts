// The pipeline against a recording stand-in for the shell and fake timers: each row of a dictation's
// life, from the hotkey events to the published states, the commands sent, the history and the resets.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installTestShell, removeTestShell, deferred, type TestShell } from '../../shared/testShell';
import { DEFAULT_SETTINGS, useSettingsStore } from '../settings';
import {
  abandonForSignOut,
  installPipeline,
  resetPipelineForTests,
  retryKeptDictation,
  RESET_AFTER_ERROR_MS,
  RESET_AFTER_NOT_PASTED_MS,
  RESET_AFTER_NOTICE_MS,
  RESET_AFTER_NOTHING_HEARD_MS,
  RESET_AFTER_TOO_SHORT_MS,
  type DictationEntry,
} from './pipeline';
import { usePipelineStore } from './pipelineStore';
import { useKeptStore } from './keptDictations';
import type { PipelineState } from './pipelineState';
import { micMessage } from './micMessages';
import { setTextPlatformForTest } from '../../shared/platformText';

const MONITOR = { name: ':0', position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 }, scaleFactor: 1 };

let shell: TestShell;
let published: PipelineState[];
let history: DictationEntry[];
let sounds: string[];
let refresh: ReturnType<typeof vi.fn<() => Promise<boolean>>>;
let logout: ReturnType<typeof vi.fn<() => void>>;
let tokens: { accessToken: string; refreshToken: string } | null;
let recordedSec: number;
let copied: string[];

// Lets every pending promise and microtask of the page run.
const settle = () => vi.advanceTimersByTimeAsync(0);
const phase = () => usePipelineStore.getState().state.phase;
const sent = (cmd: string) => shell.argsOf(cmd).length;
const fire = async (event: string, payload?: unknown) => {
  shell.emit(event, payload);
  await settle();
};

beforeEach(() => {
  vi.useFakeTimers();
  resetPipelineForTests();
  useSettingsStore.setState({ ...DEFAULT_SETTINGS, minDurationSec: 0.3, showHud: true, readySound: 'soft' });
  recordedSec = 2.5;
  tokens = { accessToken: 'access-1', refreshToken: 'refresh-1' };
  shell = installTestShell({
    prewarm_audio: () => null,
    set_input_device: () => null,
    start_recording: () => null,
    stop_recording: () => ({ durationSec: recordedSec, sampleRate: 48000 }),
    dictate: () => null,
    dictate_cancel: () => null,
    paste: () => null,
    kept_dictation_keep: () => ({ id: 'k-new', date: '2026-12-17T10:00:00.000Z', durationSec: 2.5 }),
    kept_dictations_list: () => [],
    kept_dictation_delete: () => null,
    frontend_log: () => null,
    'shell:window.hide': () => null,
    'shell:window.show': () => null,
    'shell:window.set_ignore_cursor_events': () => null,
    'shell:window.current_monitor': () => MONITOR,
    'shell:window.primary_monitor': () => MONITOR,
    'shell:window.set_position': () => null,
  });
  published = [];
  shell.listen('pipeline:state', (payload) => published.push(payload as PipelineState));
  history = [];
  sounds = [];
  copied = [];
  refresh = vi.fn(async () => false);
  logout = vi.fn<() => void>();
  installPipeline({
    addHistory: (entry) => history.push(entry),
    logout,
    getTokens: () => tokens,
    refreshSession: refresh,
    apiBase: async () => 'http://127.0.0.1:8787',
    deviceHash: async () => 'hw',
    playReadySound: (kind) => sounds.push(kind),
    account: () => 'me@example.com',
    copyText: (text) => copied.push(text),
  });
});

afterEach(() => {
  setTextPlatformForTest();
  resetPipelineForTests();
  removeTestShell();
  vi.useRealTimers();
});

async function record(ms = 2500) {
  await fire('dictation:start');
  await vi.advanceTimersByTimeAsync(ms);
  await fire('dictation:stop');
}

describe('a dictation', () => {
  it('records, sends, follows the stream, pastes, keeps it and goes back to idle', async () => {
    await fire('dictation:start');
    expect(phase()).toBe('recording');
    await vi.advanceTimersByTimeAsync(350);
    expect(
      published.filter((s) => s.phase === 'recording').map((s) => (s as { elapsedMs: number }).elapsedMs),
    ).toEqual([0, 100, 200, 300]);
    await fire('dictation:stop');
    expect(shell.argsOf('dictate')).toEqual([
      {
        apiBase: 'http://127.0.0.1:8787',
        accessToken: 'access-1',
        hwHash: 'hw',
        account: 'me@example.com',
        settings: { pasteMethod: 'auto', spaceAfterText: true, micDeviceId: null, minDurationSec: 0.3 },
      },
    ]);
    expect(phase()).toBe('transcribing');

    await fire('dictate:status', { stage: 'cleaning' });
    await fire('dictate:chunk', { delta: 'Привет, ' });
    await fire('dictate:chunk', { delta: 'мир' });
    expect(published.slice(-3)).toEqual([
      { phase: 'cleaning', partial: '' },
      { phase: 'cleaning', partial: 'Привет, ' },
      { phase: 'cleaning', partial: 'Привет, мир' },
    ]);

    await fire('dictate:done', { text: ' Привет, мир ', cleanupError: 'timeout' });
    // The text ends in a space already, so none is added.
    expect(shell.argsOf('paste')).toEqual([{ text: ' Привет, мир ', method: 'auto' }]);
    expect(history).toHaveLength(1);
    expect(history[0]).toMatchObject({
      durationSec: 2.5,
      rawText: ' Привет, мир ',
      cleanedText: ' Привет, мир ',
      appName: null,
      cleanupFailed: true,
    });
    expect(history[0]!.date).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(sounds).toEqual(['soft']);
    expect(phase()).toBe('idle');
    expect(published.at(-1)).toEqual({ phase: 'idle' });
  });

  // Each row: what happens after a normal recording was sent, and what the user sees until when.
  const failures: {
    name: string;
    after: () => Promise<void>;
    message: string;
    resetMs: number;
    pasted?: boolean;
    notPasted?: boolean;
  }[] = [
    {
      name: 'empty text',
      after: () => fire('dictate:done', { text: '' }),
      message: 'Ничего не распознано',
      resetMs: RESET_AFTER_NOTHING_HEARD_MS,
    },
    {
      name: 'spaces only',
      after: () => fire('dictate:done', { text: '   \n ' }),
      message: 'Ничего не распознано',
      resetMs: RESET_AFTER_NOTHING_HEARD_MS,
    },
    {
      name: 'quota',
      after: () => fire('dictate:error', { code: 'quota_exceeded', message: 'x' }),
      message: 'Лимит распознавания исчерпан',
      resetMs: RESET_AFTER_ERROR_MS,
    },
    {
      name: 'another service error',
      after: () => fire('dictate:error', { code: 'server', message: 'Сервис недоступен' }),
      message: 'Сервис недоступен',
      resetMs: RESET_AFTER_ERROR_MS,
    },
    {
      name: 'a service error without a message',
      after: () => fire('dictate:error', { code: 'server' }),
      message: 'Ошибка',
      resetMs: RESET_AFTER_ERROR_MS,
    },
    {
      name: 'a paste that fails keeps the text in the history',
      after: async () => {
        shell.handle('paste', () =>
          Promise.reject('the clipboard could not be taken: another program holds it'),
        );
        await fire('dictate:done', { text: 'текст' });
      },
      message: 'Не удалось вставить — текст в «Истории»',
      resetMs: RESET_AFTER_ERROR_MS,
      pasted: true,
      notPasted: true,
    },
    {
      name: 'a paste no program took leaves the text on the clipboard and says so',
      after: async () => {
        shell.handle('paste', () => ({ delivered: false }));
        await fire('dictate:done', { text: 'текст' });
      },
      message: 'Текст скопирован — вставьте Ctrl+V',
      resetMs: RESET_AFTER_NOT_PASTED_MS,
      pasted: true,
      notPasted: true,
    },
  ];
  it.each(failures)(
    '$name: one message, then idle after its delay',
    async ({ after, message, resetMs, pasted, notPasted }) => {
      await record();
      await after();
      expect(published.at(-1)).toEqual({ phase: 'error', message });
      expect(history.length).toBe(pasted ? 1 : 0);
      if (pasted) expect(history[0]!.notPasted).toBe(notPasted);
      expect(sounds).toEqual([]);
      await vi.advanceTimersByTimeAsync(resetMs - 1);
      expect(phase()).toBe('error');
      await vi.advanceTimersByTimeAsync(1);
      expect(phase()).toBe('idle');
      // The hotkey works again afterwards.
      await fire('dictation:start');
      expect(phase()).toBe('recording');
    },
  );

  it.each([
    { text: 'первая', spaceAfterText: true, method: 'auto', sent: 'первая ' },
    { text: 'строка\n', spaceAfterText: true, method: 'auto', sent: 'строка\n' },
    { text: 'слитно', spaceAfterText: false, method: 'type', sent: 'слитно' },
    { text: 'ls', spaceAfterText: true, method: 'shift_insert', sent: 'ls ' },
  ] as const)(
    'pastes "$sent" for "$text" with the space setting $spaceAfterText and the method $method',
    async ({ text, spaceAfterText, method, sent: expected }) => {
      useSettingsStore.setState({ spaceAfterText, pasteMethod: method });
      await record();
      await fire('dictate:done', { text });
      expect(shell.argsOf('paste')).toEqual([{ text: expected, method }]);
      // The history keeps the text as recognised.
      expect(history[0]).toMatchObject({ cleanedText: text });
      expect(history[0]!.notPasted).toBeUndefined();
      expect(phase()).toBe('idle');
    },
  );

  it('a dictate command that fails (no event will come) ends in an error, not in a processing phase', async () => {
    shell.handle('dictate', () => Promise.reject('no_audio'));
    await record();
    expect(published.at(-1)).toEqual({ phase: 'error', message: 'Не удалось отправить запись' });
    await vi.advanceTimersByTimeAsync(RESET_AFTER_ERROR_MS);
    expect(phase()).toBe('idle');
  });
});

describe('the session', () => {
  it('an expired token is refreshed once and the same recording sent again', async () => {
    refresh.mockImplementation(async () => {
      tokens = { accessToken: 'access-2', refreshToken: 'refresh-2' };
      return true;
    });
    await record();
    await fire('dictate:error', { code: 'unauthorized', message: 'Сессия истекла' });
    expect(shell.argsOf('dictate').map((a) => a.accessToken)).toEqual(['access-1', 'access-2']);
    expect(phase()).toBe('transcribing');
    await fire('dictate:done', { text: 'готово' });
    expect(shell.argsOf('paste')).toEqual([{ text: 'готово ', method: 'auto' }]);
    expect(logout).not.toHaveBeenCalled();
  });

  it('a refresh that fails signs the user out and shows the service message', async () => {
    await record();
    await fire('dictate:error', { code: 'unauthorized', message: 'Сессия истекла' });
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(logout).toHaveBeenCalledTimes(1);
    expect(published.at(-1)).toEqual({ phase: 'error', message: 'Сессия истекла' });
    expect(sent('dictate')).toBe(1);
  });

  it('a second unauthorised answer in one dictation is not retried', async () => {
    refresh.mockResolvedValue(true);
    await record();
    await fire('dictate:error', { code: 'unauthorized', message: 'Сессия истекла' });
    await fire('dictate:error', { code: 'unauthorized', message: 'Сессия истекла' });
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(sent('dictate')).toBe(2);
    expect(published.at(-1)).toEqual({ phase: 'error', message: 'Сессия истекла' });
  });

  it('signed out, a press says so at once and records nothing', async () => {
    tokens = null;
    await fire('dictation:start');
    expect(published).toEqual([{ phase: 'error', message: 'Войдите в Vocadra' }]);
    expect(sent('start_recording')).toBe(0);
    await fire('dictation:stop');
    expect(sent('stop_recording')).toBe(0);
    expect(sent('dictate')).toBe(0);
  });

  it('a session gone between the press and the send says "Нет сессии"', async () => {
    await fire('dictation:start');
    tokens = null;
    await fire('dictation:stop');
    expect(sent('dictate')).toBe(0);
    expect(published.at(-1)).toEqual({ phase: 'error', message: 'Нет сессии' });
  });
});

describe('the microphone', () => {
  it('a too short press is dropped with "Слишком коротко" for a second', async () => {
    recordedSec = 0.2;
    await record(200);
    expect(published.at(-1)).toEqual({ phase: 'error', message: 'Слишком коротко' });
    expect(sent('dictate')).toBe(0);
    await vi.advanceTimersByTimeAsync(RESET_AFTER_TOO_SHORT_MS);
    expect(phase()).toBe('idle');
    expect(history).toEqual([]);
  });

  it.each([
    ['no_audio_captured', 'Микрофон не дал звука — проверьте доступ к микрофону в настройках Windows'],
    ['no_input_device: USB', 'Микрофон не найден'],
    ['not_recording', 'Запись уже остановлена'],
    ['build_input_stream failed', 'Не удалось открыть микрофон — проверьте доступ в настройках Windows'],
    ['PulseAudio: play failed', 'Не удалось открыть микрофон — проверьте доступ в настройках Windows'],
    ['unsupported sample format', 'Не удалось открыть микрофон — проверьте доступ в настройках Windows'],
    ['stream error: PulseAudio: the device went away', 'Микрофон отключился во время записи'],
    ['Device busy', 'Device busy'],
    ['Звуковая система недоступна', 'Звуковая система недоступна'],
    ['', 'Ошибка записи'],
  ])('"%s" reads as "%s" (Windows wording)', (error, message) => {
    setTextPlatformForTest('windows');
    expect(micMessage(error)).toBe(message);
    expect(micMessage({ message: error })).toBe(message);
  });

  it('a failing start, a failing stop and a recording error each end in the mic message', async () => {
    shell.handle('start_recording', () => Promise.reject('no_input_device'));
    await fire('dictation:start');
    expect(published.at(-1)).toEqual({ phase: 'error', message: 'Микрофон не найден' });
    await vi.advanceTimersByTimeAsync(RESET_AFTER_ERROR_MS);

    shell.handle('start_recording', () => null);
    shell.handle('stop_recording', () => Promise.reject('no_audio_captured'));
    await record();
    expect(published.at(-1)).toMatchObject({
      phase: 'error',
      message: expect.stringContaining('не дал звука'),
    });
    await vi.advanceTimersByTimeAsync(RESET_AFTER_ERROR_MS);

    await fire('dictation:start');
    await fire('recording:error', { message: 'build_input_stream: gone' });
    expect(published.at(-1)).toMatchObject({ phase: 'error', message: expect.stringContaining('открыть') });
    // The release of the key while the error shows does nothing.
    await fire('dictation:stop');
    expect(sent('stop_recording')).toBe(1);
  });
});

describe('presses', () => {
  it('a press while a real transcription runs is ignored', async () => {
    await record();
    await fire('dictation:start');
    await fire('dictation:stop');
    expect(sent('start_recording')).toBe(1);
    expect(phase()).toBe('transcribing');
  });

  it('the second press of a double tap records until the next press, while the first stop settles', async () => {
    recordedSec = 0.15;
    const firstStop = deferred<unknown>();
    shell.handle('stop_recording', () => firstStop.promise);
    await fire('dictation:start');
    await vi.advanceTimersByTimeAsync(150);
    await fire('dictation:stop'); // the first tap ends; its stop is still on its way
    await fire('dictation:start'); // the second press, latched by the backend
    firstStop.resolve({ durationSec: 0.15, sampleRate: 48000 });
    await settle();
    expect(published.some((s) => s.phase === 'error')).toBe(false);
    expect(phase()).toBe('recording');
    expect(sent('start_recording')).toBe(2);

    recordedSec = 3;
    shell.handle('stop_recording', () => ({ durationSec: recordedSec, sampleRate: 48000 }));
    await vi.advanceTimersByTimeAsync(3000);
    await fire('dictation:stop'); // the later press
    expect(sent('dictate')).toBe(1);
    expect(phase()).toBe('transcribing');
  });

  it('a tap too short to capture anything counts as too short, and still locks a double tap', async () => {
    shell.handle('stop_recording', () => Promise.reject('no_audio_captured'));
    await record(60);
    expect(published.at(-1)).toEqual({ phase: 'error', message: 'Слишком коротко' });
    await vi.advanceTimersByTimeAsync(RESET_AFTER_TOO_SHORT_MS);

    const firstStop = deferred<unknown>();
    shell.handle('stop_recording', () => firstStop.promise);
    await fire('dictation:start');
    await vi.advanceTimersByTimeAsync(60);
    await fire('dictation:stop');
    await fire('dictation:start');
    firstStop.reject('no_audio_captured');
    await settle();
    expect(phase()).toBe('recording');
    expect(published.some((s) => s.phase === 'error' && s.message !== 'Слишком коротко')).toBe(false);

    // A long recording that captured nothing is still the microphone's fault.
    shell.handle('stop_recording', () => Promise.reject('no_audio_captured'));
    await vi.advanceTimersByTimeAsync(2000);
    await fire('dictation:stop');
    expect(published.at(-1)).toMatchObject({
      phase: 'error',
      message: expect.stringContaining('не дал звука'),
    });
  });

  it('the second press of a double tap also counts while "Слишком коротко" shows', async () => {
    recordedSec = 0.1;
    await record(100);
    expect(published.at(-1)).toEqual({ phase: 'error', message: 'Слишком коротко' });
    await fire('dictation:start');
    expect(phase()).toBe('recording');
    // The old reset must not cut the new recording short.
    await vi.advanceTimersByTimeAsync(RESET_AFTER_TOO_SHORT_MS + 100);
    expect(phase()).toBe('recording');
  });
});

describe('the HUD window', () => {
  it('is let click through, shown and placed at the bottom centre while busy, hidden when idle', async () => {
    await fire('dictation:start');
    expect(shell.argsOf('shell:window.set_ignore_cursor_events').at(-1)).toEqual({
      label: 'hud',
      value: true,
    });
    expect(shell.argsOf('shell:window.set_position').at(-1)).toEqual({
      label: 'hud',
      x: 730,
      y: 892,
      unit: 'logical',
    });
    useSettingsStore.setState({ hudPosition: 'top' });
    await vi.advanceTimersByTimeAsync(100);
    expect(shell.argsOf('shell:window.set_position').at(-1)).toEqual({
      label: 'hud',
      x: 730,
      y: 48,
      unit: 'logical',
    });
    await fire('dictation:stop');
    await fire('dictate:done', { text: 'x' });
    expect(shell.sent.at(-1)).toEqual(['shell:window.hide', { label: 'hud' }]);
  });

  it('sends nothing for states that change nothing on screen, and reads the monitor at each showing', async () => {
    const windowCommands = () => shell.sent.filter(([cmd]) => cmd.startsWith('shell:window.')).length;
    await fire('dictation:start');
    const afterShowing = windowCommands();
    // Ticks of the timer and streamed text while the HUD stays where it is.
    await vi.advanceTimersByTimeAsync(1000);
    await fire('dictation:stop');
    await fire('dictate:chunk', { delta: 'часть' });
    expect(windowCommands()).toBe(afterShowing);
    await fire('dictate:done', { text: 'x' });
    expect(sent('shell:window.hide')).toBe(1);
    await vi.advanceTimersByTimeAsync(RESET_AFTER_ERROR_MS);

    await fire('dictation:start');
    expect(sent('shell:window.current_monitor')).toBe(2);
    expect(sent('shell:window.show')).toBe(2);
  });

  it('stays hidden in every phase when the HUD is switched off', async () => {
    useSettingsStore.setState({ showHud: false });
    await record();
    await fire('dictate:done', { text: 'x' });
    expect(sent('shell:window.show')).toBe(0);
    expect(sent('shell:window.hide')).toBeGreaterThan(0);
    expect(history).toHaveLength(1);
  });
});

describe('a dictation the service did not answer', () => {
  const settingsKept = { pasteMethod: 'auto', spaceAfterText: true, micDeviceId: null, minDurationSec: 0.3 };
  const kept = { id: 'k1', date: '2026-12-17T09:00:00.000Z', durationSec: 4.2, message: 'x', settings: {} };

  it.each([
    [
      'no connection',
      () => fire('dictate:error', { code: 'network', message: 'Failed to connect' }),
      'Нет связи с сервисом',
    ],
    ['a 503', () => fire('dictate:error', { code: 'http_error', message: 'HTTP 503' }), 'Сервис не ответил'],
    [
      'the quota',
      () => fire('dictate:error', { code: 'quota_exceeded', message: 'x' }),
      'Лимит распознавания исчерпан',
    ],
  ])('is kept for the account after %s, once the message is shown', async (_name, fail, message) => {
    await record();
    await fail();
    expect(published.at(-1)).toEqual({ phase: 'error', message });
    expect(shell.argsOf('kept_dictation_keep')).toEqual([
      { account: 'me@example.com', message, settings: settingsKept },
    ]);
  });

  it.each([
    [
      'too short',
      async () => {
        recordedSec = 0.2;
        await record(200);
      },
    ],
    [
      'nothing recognised',
      async () => {
        await record();
        await fire('dictate:done', { text: ' ' });
      },
    ],
    [
      'a microphone failure',
      async () => {
        await fire('dictation:start');
        await fire('recording:error', { message: 'no_input_device' });
      },
    ],
    [
      'a text that was pasted',
      async () => {
        await record();
        await fire('dictate:done', { text: 'готово' });
      },
    ],
  ])('is not kept when there is nothing to send again: %s', async (_name, happen) => {
    await happen();
    expect(sent('kept_dictation_keep')).toBe(0);
  });

  it('"Повторить" sends the kept audio again, copies the text instead of pasting it and ends the entry', async () => {
    useKeptStore.setState({ account: 'me@example.com', items: [kept] });
    await retryKeptDictation('k1');
    expect(phase()).toBe('transcribing');
    expect(shell.argsOf('dictate')).toEqual([
      {
        apiBase: 'http://127.0.0.1:8787',
        accessToken: 'access-1',
        hwHash: 'hw',
        account: 'me@example.com',
        keptId: 'k1',
      },
    ]);
    await fire('dictate:done', { text: 'Снова здесь.' });
    expect(copied).toEqual(['Снова здесь.']);
    expect(sent('paste')).toBe(0);
    expect(history).toHaveLength(1);
    expect(history[0]).toMatchObject({ cleanedText: 'Снова здесь.', durationSec: 4.2 });
    expect(shell.argsOf('kept_dictation_delete')).toEqual([{ account: 'me@example.com', id: 'k1' }]);
    expect(useKeptStore.getState().items).toEqual([]);
    expect(published.at(-1)).toEqual({ phase: 'error', message: 'Текст скопирован', notice: true });
    await vi.advanceTimersByTimeAsync(RESET_AFTER_NOTICE_MS);
    expect(phase()).toBe('idle');
  });

  it('a kept dictation that fails again stays as it was and is not kept twice', async () => {
    useKeptStore.setState({ account: 'me@example.com', items: [kept] });
    await retryKeptDictation('k1');
    await fire('dictate:error', { code: 'network', message: 'down' });
    expect(published.at(-1)).toEqual({ phase: 'error', message: 'Нет связи с сервисом' });
    expect(sent('kept_dictation_keep')).toBe(0);
    expect(sent('kept_dictation_delete')).toBe(0);
    expect(useKeptStore.getState()).toMatchObject({ items: [kept], retrying: null });
  });

  it('a sign-out while it is being sent cancels it and keeps it for the account that sent it', async () => {
    await record();
    expect(phase()).toBe('transcribing');
    await abandonForSignOut();
    expect(sent('dictate_cancel')).toBe(1);
    expect(shell.argsOf('kept_dictation_keep')).toEqual([
      { account: 'me@example.com', message: 'Отправка прервана выходом из аккаунта', settings: settingsKept },
    ]);
    expect(phase()).toBe('idle');
    // An answer that still comes reaches nothing.
    await fire('dictate:done', { text: 'поздно' });
    expect(sent('paste')).toBe(0);
  });
});
