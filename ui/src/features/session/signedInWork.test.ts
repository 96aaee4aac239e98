import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  EVICT_INTERVAL_MS,
  registerSignedInStep,
  resetSignedInWorkForTest,
  SIGNED_IN_STEPS,
  startSignedInWork,
} from './signedInWork';
import { DEFAULT_SETTINGS, useSettingsStore, type HotkeyBinding } from '../settings';
import { installTestShell, removeTestShell, type TestShell } from '../../shared/testShell';

const CTRL_SPACE: HotkeyBinding = {
  kind: 'chord',
  vk: 32,
  mods: { ctrl: true, shift: false, alt: false, win: false },
  label: 'Ctrl+Space',
};
const RCTRL: HotkeyBinding = { kind: 'modifier', key: 'rctrl', label: 'Правый Ctrl' };

// One timeline of plug-in steps and backend commands, in the order they were started.
let timeline: string[];
let shell: TestShell;
let stop: (() => void) | undefined;

function command(name: string) {
  return () => {
    timeline.push(name);
    return null;
  };
}

function plugInAllSteps() {
  for (const { name } of SIGNED_IN_STEPS) registerSignedInStep(name, () => void timeline.push(name));
}

function settle() {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

beforeEach(() => {
  timeline = [];
  resetSignedInWorkForTest();
  useSettingsStore.setState({ ...DEFAULT_SETTINGS });
  shell = installTestShell({
    evict_audio: command('evict_audio'),
    start_hotkey: command('start_hotkey'),
    stop_hotkey: command('stop_hotkey'),
    frontend_log: () => null,
  });
});

afterEach(() => {
  stop?.();
  stop = undefined;
  vi.useRealTimers();
  removeTestShell();
  localStorage.clear();
});

describe('signing in', () => {
  it('runs the steps in order, then trims the audio cache and registers both hotkey slots', () => {
    plugInAllSteps();
    useSettingsStore.getState().set('audioRetention', '7d');
    stop = startSignedInWork();

    expect(timeline).toStrictEqual([
      'pipelineListeners',
      'meetingController',
      'recordingRecovery',
      'reminders',
      'callDetection',
      'updateCheck',
      'profiles',
      'evict_audio',
      'start_hotkey',
      'stop_hotkey',
    ]);
    expect(shell.argsOf('evict_audio')).toStrictEqual([{ maxAgeSecs: 604800 }]);
    expect(shell.argsOf('start_hotkey')).toStrictEqual([
      { binding: DEFAULT_SETTINGS.hotkey, mode: 'push', action: 'dictation' },
    ]);
    expect(shell.argsOf('stop_hotkey')).toStrictEqual([{ action: 'note' }]);
  });

  it('registers a configured note hotkey with its own mode', () => {
    useSettingsStore.setState({ noteHotkey: RCTRL, noteMode: 'push' });
    stop = startSignedInWork();
    expect(shell.argsOf('start_hotkey')).toStrictEqual([
      { binding: DEFAULT_SETTINGS.hotkey, mode: 'push', action: 'dictation' },
      { binding: RCTRL, mode: 'push', action: 'note' },
    ]);
    expect(shell.argsOf('stop_hotkey')).toStrictEqual([]);
  });

  it('installs the once-only steps once per page life, across sign-out and a new sign-in', () => {
    plugInAllSteps();
    startSignedInWork()();
    timeline = [];
    stop = startSignedInWork();
    expect(timeline).toStrictEqual([
      'recordingRecovery',
      'reminders',
      'profiles',
      'evict_audio',
      'start_hotkey',
      'stop_hotkey',
    ]);
  });

  it('installs a once-only step that plugs in late at the next pass', () => {
    stop = startSignedInWork();
    registerSignedInStep('callDetection', () => void timeline.push('callDetection'));
    useSettingsStore.getState().set('mode', 'toggle');
    useSettingsStore.getState().set('mode', 'push');
    expect(timeline.filter((entry) => entry === 'callDetection')).toHaveLength(1);
  });

  it('still registers the hotkey when a step throws or rejects', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    registerSignedInStep('pipelineListeners', () => {
      throw new Error('listeners broke');
    });
    registerSignedInStep('profiles', () => Promise.reject(new Error('offline')));
    stop = startSignedInWork();
    await settle();
    expect(shell.argsOf('start_hotkey')).toHaveLength(1);
    expect(error).toHaveBeenCalledTimes(2);
  });
});

describe('settings changes while signed in', () => {
  it.each([
    ['hotkey', () => useSettingsStore.getState().set('hotkey', CTRL_SPACE), CTRL_SPACE, 'push'],
    ['mode', () => useSettingsStore.getState().set('mode', 'toggle'), DEFAULT_SETTINGS.hotkey, 'toggle'],
  ] as const)(
    'a new %s repeats the every-time steps and re-registers dictation',
    (_field, change, binding, mode) => {
      plugInAllSteps();
      stop = startSignedInWork();
      timeline = [];
      change();
      expect(timeline).toStrictEqual([
        'recordingRecovery',
        'reminders',
        'profiles',
        'evict_audio',
        'start_hotkey',
      ]);
      expect(shell.argsOf('start_hotkey').at(-1)).toStrictEqual({ binding, mode, action: 'dictation' });
    },
  );

  it.each([
    [
      'switching the note hotkey on',
      null,
      { noteHotkey: RCTRL },
      'start_hotkey',
      { binding: RCTRL, mode: 'toggle', action: 'note' },
    ],
    ['switching it off', RCTRL, { noteHotkey: null }, 'stop_hotkey', { action: 'note' }],
    [
      'changing the note mode',
      RCTRL,
      { noteMode: 'push' },
      'start_hotkey',
      { binding: RCTRL, mode: 'push', action: 'note' },
    ],
  ] as const)('%s touches only the note slot', (_name, startWith, patch, cmd, args) => {
    plugInAllSteps();
    useSettingsStore.setState({ noteHotkey: startWith });
    stop = startSignedInWork();
    timeline = [];
    const before = shell.sent.length;
    useSettingsStore.setState(patch);
    expect(timeline).toStrictEqual([cmd]);
    expect(shell.sent.slice(before)).toStrictEqual([[cmd, args]]);
  });

  it('other settings change nothing, and nothing is re-run after sign-out', () => {
    plugInAllSteps();
    const signOut = startSignedInWork();
    timeline = [];
    useSettingsStore.getState().set('showHud', false);
    useSettingsStore.getState().set('audioRetention', 'never');
    expect(timeline).toStrictEqual([]);

    signOut();
    useSettingsStore.getState().set('hotkey', CTRL_SPACE);
    useSettingsStore.getState().set('noteHotkey', RCTRL);
    expect(timeline).toStrictEqual([]);
  });
});

describe('hotkey registration failures', () => {
  it('are written to the log with the binding', async () => {
    shell.handle('start_hotkey', ({ action }) => {
      throw action === 'note' ? 'missing_key' : 'unknown_key';
    });
    const broken = { kind: 'modifier', key: 'lshift', label: 'Левый Shift' } as unknown as HotkeyBinding;
    useSettingsStore.setState({ hotkey: broken, noteHotkey: RCTRL });
    stop = startSignedInWork();
    await vi.waitFor(() => expect(shell.argsOf('frontend_log')).toHaveLength(2));
    expect(
      shell
        .argsOf('frontend_log')
        .map(({ message }) => message)
        .sort(),
    ).toStrictEqual([
      `start_hotkey failed: unknown_key binding=${JSON.stringify(broken)}`,
      `start_hotkey(note) failed: missing_key binding=${JSON.stringify(RCTRL)}`,
    ]);
  });
});

describe('audio cache trimming', () => {
  it('repeats every 6 hours with the retention of that moment, until sign-out', () => {
    vi.useFakeTimers();
    const signOut = startSignedInWork();
    vi.advanceTimersByTime(EVICT_INTERVAL_MS - 1);
    expect(shell.argsOf('evict_audio')).toStrictEqual([{ maxAgeSecs: 2592000 }]);

    useSettingsStore.getState().set('audioRetention', 'never');
    vi.advanceTimersByTime(1);
    expect(shell.argsOf('evict_audio').at(-1)).toStrictEqual({ maxAgeSecs: 0 });
    useSettingsStore.getState().set('audioRetention', '7d');
    vi.advanceTimersByTime(EVICT_INTERVAL_MS);
    expect(shell.argsOf('evict_audio')).toHaveLength(3);
    expect(shell.argsOf('evict_audio').at(-1)).toStrictEqual({ maxAgeSecs: 604800 });

    signOut();
    vi.advanceTimersByTime(3 * EVICT_INTERVAL_MS);
    expect(shell.argsOf('evict_audio')).toHaveLength(3);
  });
});
