// Remote-control actions against the real pipeline and a recording stand-in for the shell: what a
// desktop shortcut's `vocadra --dictation …` makes the page do, and what it declines.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installTestShell, removeTestShell, type TestShell } from '../../shared/testShell';
import { DEFAULT_SETTINGS, useSettingsStore } from '../settings';
import { installPipeline, resetPipelineForTests } from './pipeline';
import { usePipelineStore } from './pipelineStore';
import { installDictationRemoteControl } from './remoteControl';
import { BackendEvent } from '../../shared/events';

const MONITOR = { name: ':0', position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 }, scaleFactor: 1 };

let shell: TestShell;
let signedIn: boolean;
let stopListening: () => void;

const settle = () => vi.advanceTimersByTimeAsync(0);
const phase = () => usePipelineStore.getState().state.phase;
const count = (cmd: string) => shell.argsOf(cmd).length;
const logged = () => shell.argsOf('frontend_log').map((args) => args.message);
async function remote(action: string, target = 'dictation') {
  shell.emit(BackendEvent.remoteControl, { target, action });
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers();
  resetPipelineForTests();
  useSettingsStore.setState({ ...DEFAULT_SETTINGS, minDurationSec: 0.3, showHud: false });
  shell = installTestShell({
    prewarm_audio: () => null,
    set_input_device: () => null,
    start_recording: () => null,
    stop_recording: () => ({ durationSec: 2, sampleRate: 48000 }),
    dictate: () => null,
    frontend_log: () => null,
    'shell:notification.permission': () => 'granted',
    'shell:notification.show': () => null,
    'shell:window.hide': () => null,
    'shell:window.current_monitor': () => MONITOR,
    'shell:window.primary_monitor': () => MONITOR,
  });
  installPipeline({
    addHistory: () => undefined,
    logout: () => undefined,
    getTokens: () => ({ accessToken: 'a', refreshToken: 'r' }),
    apiBase: async () => 'http://127.0.0.1:8787',
    deviceHash: async () => 'hw',
  });
  signedIn = true;
  stopListening = installDictationRemoteControl({ signedIn: () => signedIn });
});

afterEach(() => {
  stopListening();
  resetPipelineForTests();
  removeTestShell();
  vi.useRealTimers();
});

describe('a remote-control action', () => {
  it.each([
    ['toggle', 'toggle'],
    ['start', 'stop'],
  ])('%s, then %s, records and sends the dictation', async (first, second) => {
    await remote(first);
    expect(phase()).toBe('recording');
    expect(count('start_recording')).toBe(1);
    await vi.advanceTimersByTimeAsync(1000);
    await remote(second);
    expect(count('stop_recording')).toBe(1);
    expect(count('dictate')).toBe(1);
    expect(phase()).toBe('transcribing');
  });

  it('toggle does nothing while the last dictation is being processed, and says so in the log', async () => {
    await remote('toggle');
    await vi.advanceTimersByTimeAsync(1000);
    await remote('toggle');
    await remote('toggle');
    expect(phase()).toBe('transcribing');
    expect(count('start_recording')).toBe(1);
    expect(count('stop_recording')).toBe(1);
    expect(logged()).toContain('remote control: dictation toggle ignored while transcribing');
  });

  it('for the call, or without a target, leaves the dictation alone', async () => {
    await remote('start', 'call');
    shell.emit(BackendEvent.remoteControl, { action: 'start' });
    shell.emit(BackendEvent.remoteControl, 'start');
    await settle();
    expect(count('start_recording')).toBe(0);
    expect(phase()).toBe('idle');
  });
});

describe('before sign-in', () => {
  beforeEach(() => {
    signedIn = false;
  });

  it('a start is declined with a log line and a notification that says why', async () => {
    await remote('toggle');
    expect(count('start_recording')).toBe(0);
    expect(phase()).toBe('idle');
    expect(logged()).toContain('remote control: dictation toggle ignored, nobody is signed in');
    expect(shell.argsOf('shell:notification.show')).toStrictEqual([
      { title: 'Войдите в Vocadra', body: 'Диктовать можно после входа в аккаунт.' },
    ]);
  });

  it('a stop is only logged', async () => {
    await remote('stop');
    expect(logged()).toContain('remote control: dictation stop ignored, nobody is signed in');
    expect(count('shell:notification.show')).toBe(0);
  });
});
