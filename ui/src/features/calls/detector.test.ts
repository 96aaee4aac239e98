// The main page's side of call detection, driven through the shell stand-in with a fake clock: what
// each poll does with the backend's answer, the popup window's steps, the "call:suggest" payloads it
// sends and the popup's answers.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installTestShell, removeTestShell, type TestShell } from '../../shared/testShell';
import { useProfileStore, type RoutingProfile } from '../integrations';
import { DEFAULT_SETTINGS, useSettingsStore } from '../settings';
import type { CallDetection } from './commands';
import {
  PERIODIC_REPEAT_MS,
  POLL_INTERVAL_MS,
  installCallDetection,
  resetCallDetectionForTest,
  useCallDetectorStore,
} from './detector';
import type { CallSuggestion } from './types';

const MONITOR = { name: 'A', position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 }, scaleFactor: 1 };
const NO_CALL: CallDetection = { active: false, app: null };
const call = (app: string): CallDetection => ({ active: true, app });

let shell: TestShell;
let detection: CallDetection;
let phase: string;
let suggestions: CallSuggestion[];
/** For each suggestion, the last window command sent before it. */
let heardAfter: string[];
const startCall = vi.fn((_app: string | null): void => undefined);

beforeEach(() => {
  vi.useFakeTimers();
  resetCallDetectionForTest();
  useSettingsStore.setState({ ...DEFAULT_SETTINGS });
  useProfileStore.setState({ profiles: [], defaultProfileId: null, selectedId: null });
  detection = NO_CALL;
  phase = 'idle';
  startCall.mockClear();
  shell = installTestShell({
    detect_call: () => detection,
    'shell:window.set_size': () => null,
    'shell:window.show': () => null,
    'shell:window.hide': () => null,
    'shell:window.current_monitor': () => MONITOR,
    'shell:window.set_position': () => null,
    'shell:window.set_always_on_top': () => null,
  });
  suggestions = [];
  stepsRead = 0;
  heardAfter = [];
  shell.listen('call:suggest', (payload) => {
    suggestions.push(payload as CallSuggestion);
    const windowCommands = shell.sent.filter(([command]) => command.startsWith('shell:window.'));
    heardAfter.push(windowCommands.at(-1)?.[0] ?? 'none');
  });
});

afterEach(() => {
  signedIn = true;
  resetCallDetectionForTest();
  removeTestShell();
  vi.useRealTimers();
  localStorage.clear();
});

let signedIn = true;

async function install(): Promise<void> {
  installCallDetection({ meetingPhase: () => phase, startCall, signedIn: () => signedIn });
  await vi.advanceTimersByTimeAsync(0);
}

const after = (ms: number) => vi.advanceTimersByTimeAsync(ms);

let stepsRead = 0;

/**
 * The window commands sent since the last look, by short name, with what they said beyond the
 * label; the steps run one after another, so they are let finish first.
 */
async function windowSteps(): Promise<[string, Record<string, unknown>][]> {
  await vi.advanceTimersByTimeAsync(0);
  const steps = shell.sent
    .slice(stepsRead)
    .filter(([command]) => command.startsWith('shell:window.'))
    .map(([command, { label, ...rest }]): [string, Record<string, unknown>] => {
      expect(label).toBe('suggest');
      return [command.slice('shell:window.'.length), rest];
    });
  stepsRead = shell.sent.length;
  return steps;
}

const SHOW_STEPS = (height: number) => [
  ['set_size', { width: 360, height, unit: 'logical' }],
  ['show', {}],
  ['current_monitor', {}],
  ['set_position', { x: 1920 - 360 - 18, y: 18, unit: 'logical' }],
  ['set_always_on_top', { value: true }],
];

const shown = (app: string | null, token: number, frequency = 'periodic'): CallSuggestion =>
  ({ show: true, app, frequency, token, profiles: [], selectedProfileId: null }) as CallSuggestion;
const hidden = (token: number): CallSuggestion => ({
  show: false,
  app: null,
  frequency: 'periodic',
  token,
  profiles: [],
  selectedProfileId: null,
});
const detector = () => {
  const { detected, app, snoozed } = useCallDetectorStore.getState();
  return { detected, app, snoozed };
};
const detectCalls = () => shell.argsOf('detect_call').length;

describe('a detected call', () => {
  it('is offered at once: the banner, the popup window sized, shown, placed and raised, and the suggestion', async () => {
    detection = call('Zoom');
    await install();
    expect(detector()).toStrictEqual({ detected: true, app: 'Zoom', snoozed: false });
    expect(await windowSteps()).toStrictEqual(SHOW_STEPS(116));
    expect(suggestions).toStrictEqual([shown('Zoom', 1)]);
    expect(shell.argsOf('detect_call')).toStrictEqual([{}]);
  });

  it('is polled every 8 seconds, and its end takes the banner and the popup away', async () => {
    await install();
    expect([detectCalls(), suggestions.length]).toStrictEqual([1, 0]);
    detection = call('Telegram');
    await after(POLL_INTERVAL_MS - 1);
    expect(detector().detected).toBe(false);
    await after(1);
    expect([detectCalls(), detector().app]).toStrictEqual([2, 'Telegram']);
    await windowSteps();

    detection = NO_CALL;
    await after(POLL_INTERVAL_MS);
    expect(detector()).toStrictEqual({ detected: false, app: null, snoozed: false });
    expect(await windowSteps()).toStrictEqual([['hide', {}]]);
    expect(suggestions).toStrictEqual([shown('Telegram', 1), hidden(1)]);
    // Each message goes once its window steps are done, so the popup never shows in a hidden window.
    expect(heardAfter).toStrictEqual(['shell:window.set_always_on_top', 'shell:window.hide']);
  });

  it('in "periodic" mode leaves on "timeout" and comes back five minutes after it was shown', async () => {
    detection = call('Zoom');
    await install();
    await windowSteps();
    await after(30_000);
    shell.emit('call:action', { action: 'timeout' });
    expect(await windowSteps()).toStrictEqual([['hide', {}]]);
    expect(suggestions.at(-1)).toStrictEqual(hidden(1));
    // No snooze: the banner stays while the call goes on.
    expect(detector()).toStrictEqual({ detected: true, app: 'Zoom', snoozed: false });

    // Polls come at multiples of 8 s; the last one before the five minutes shows nothing.
    const lastBefore = Math.floor(PERIODIC_REPEAT_MS / POLL_INTERVAL_MS) * POLL_INTERVAL_MS;
    await after(lastBefore - 30_000);
    expect(suggestions).toHaveLength(2);
    await after(POLL_INTERVAL_MS);
    expect(suggestions.at(-1)).toStrictEqual(shown('Zoom', 2));
    expect(await windowSteps()).toStrictEqual(SHOW_STEPS(116));
  });

  it('in "always" mode stays, sent again with its token at every poll, the window left alone', async () => {
    useSettingsStore.setState({ suggestCallFrequency: 'always' });
    detection = call('Zoom');
    await install();
    expect(await windowSteps()).toStrictEqual(SHOW_STEPS(116));
    await after(3 * POLL_INTERVAL_MS);
    expect(suggestions).toStrictEqual([1, 2, 3, 4].map(() => shown('Zoom', 1, 'always')));
    expect(await windowSteps()).toStrictEqual([]);

    // Once answered, the next popup is a new one.
    shell.emit('call:action', { action: 'timeout' });
    await after(POLL_INTERVAL_MS);
    expect(suggestions.slice(-2)).toStrictEqual([hidden(1), shown('Zoom', 2, 'always')]);
  });

  it.each<[string, () => void]>([
    ['the popup\'s "Не сейчас"', () => shell.emit('call:action', { action: 'dismiss' })],
    ["the banner's close button", () => useCallDetectorStore.getState().snooze()],
  ])(
    'put off by %s, stays hidden until the call ends; the next call is offered at once',
    async (_, snooze) => {
      detection = call('Zoom');
      await install();
      await windowSteps();
      snooze();
      expect(await windowSteps()).toStrictEqual([['hide', {}]]);
      expect(suggestions).toStrictEqual([shown('Zoom', 1), hidden(1)]);
      // The banner goes at the next poll, and nothing comes back while the call goes on.
      expect(detector()).toStrictEqual({ detected: true, app: 'Zoom', snoozed: true });
      await after(PERIODIC_REPEAT_MS + POLL_INTERVAL_MS);
      expect(detector()).toStrictEqual({ detected: false, app: 'Zoom', snoozed: true });
      expect([suggestions.length, await windowSteps()]).toStrictEqual([2, []]);

      detection = NO_CALL;
      await after(POLL_INTERVAL_MS);
      expect(detector()).toStrictEqual({ detected: false, app: null, snoozed: false });
      detection = call('Teams');
      await after(POLL_INTERVAL_MS);
      expect(detector()).toStrictEqual({ detected: true, app: 'Teams', snoozed: false });
      expect(suggestions.at(-1)).toStrictEqual(shown('Teams', 2));
    },
  );

  it.each([
    ['idle', true],
    ['error', true],
    ['preparing', false],
    ['recording', false],
    ['countdown', false],
    ['uploading', false],
    ['processing', false],
  ])('with the meeting controller "%s" is offered: %s', async (controllerPhase, offered) => {
    detection = call('Zoom');
    phase = controllerPhase;
    await install();
    expect([detector().detected, suggestions.length, detectCalls()]).toStrictEqual(
      offered ? [true, 1, 1] : [false, 0, 0],
    );
  });

  it('is reset by a recording, and offered as a new call once the controller is idle again', async () => {
    detection = call('Zoom');
    await install();
    phase = 'recording';
    await after(POLL_INTERVAL_MS);
    expect(detector()).toStrictEqual({ detected: false, app: null, snoozed: false });
    expect(suggestions.at(-1)).toStrictEqual(hidden(1));

    // Well within the five minutes of the last popup: a first detection all the same.
    phase = 'idle';
    await after(POLL_INTERVAL_MS);
    expect(suggestions.at(-1)).toStrictEqual(shown('Zoom', 2));
    expect(detector().detected).toBe(true);
  });

  it('is not looked for after a sign-out, and offered again after the next sign-in', async () => {
    detection = call('Zoom');
    await install();
    signedIn = false;
    await after(POLL_INTERVAL_MS);
    expect(detector()).toStrictEqual({ detected: false, app: null, snoozed: false });
    expect(suggestions.at(-1)).toStrictEqual(hidden(1));
    expect(detectCalls()).toBe(1);
    signedIn = true;
    await after(POLL_INTERVAL_MS);
    expect(suggestions.at(-1)).toStrictEqual(shown('Zoom', 2));
  });

  it('is not looked for while the suggestion is switched off', async () => {
    detection = call('Zoom');
    await install();
    useSettingsStore.getState().set('suggestCallRecording', false);
    await after(POLL_INTERVAL_MS);
    expect(detector()).toStrictEqual({ detected: false, app: null, snoozed: false });
    expect(suggestions.at(-1)).toStrictEqual(hidden(1));
    expect(detectCalls()).toBe(1);
  });

  it('with two profiles gets the taller window, the list in order and the selection', async () => {
    const profile = (id: string, name: string, isDefault: boolean) =>
      ({ id, name, isDefault, sortOrder: 0, asanaAutoPush: true }) as RoutingProfile;
    useProfileStore.setState({
      profiles: [profile('work', 'Работа', false), profile('home', 'Дом', true)],
      defaultProfileId: 'home',
      selectedId: null,
    });
    detection = call('Zoom');
    await install();
    expect(await windowSteps()).toStrictEqual(SHOW_STEPS(168));
    expect(suggestions).toStrictEqual([
      {
        ...shown('Zoom', 1),
        profiles: [
          { id: 'work', name: 'Работа', isDefault: false },
          { id: 'home', name: 'Дом', isDefault: true },
        ],
        // Nothing chosen yet: the default one.
        selectedProfileId: 'home',
      },
    ]);
  });

  it.each([
    ['with a chosen profile', { action: 'record', profileId: 'work' }, 'work'],
    ['without one', { action: 'record' }, null],
  ])('is recorded %s: popup hidden, profile selected, then the call started', async (_, action, selected) => {
    useProfileStore.setState({
      profiles: [{ id: 'work' }, { id: 'home' }] as RoutingProfile[],
      defaultProfileId: 'home',
    });
    const selectedAtStart: (string | null)[] = [];
    startCall.mockImplementation(() => void selectedAtStart.push(useProfileStore.getState().selectedId));
    detection = call('Zoom');
    await install();
    await windowSteps();
    shell.emit('call:action', action);
    expect(await windowSteps()).toStrictEqual([['hide', {}]]);
    expect(suggestions.at(-1)).toStrictEqual(hidden(1));
    expect(startCall.mock.calls).toStrictEqual([['Zoom']]);
    expect(selectedAtStart).toStrictEqual([selected]);
  });

  it('survives a refused detect_call: nothing changes and the next poll asks again', async () => {
    detection = call('Zoom');
    await install();
    shell.handle('detect_call', () => Promise.reject('busy'));
    await after(POLL_INTERVAL_MS);
    expect([detector().detected, suggestions.length]).toStrictEqual([true, 1]);
    shell.handle('detect_call', () => NO_CALL);
    await after(POLL_INTERVAL_MS);
    expect([detector().detected, suggestions.at(-1)]).toStrictEqual([false, hidden(1)]);
  });

  it('is looked for by one poller, however often it is installed', async () => {
    await install();
    const laterStart = vi.fn();
    installCallDetection({ meetingPhase: () => 'idle', startCall: laterStart });
    await after(POLL_INTERVAL_MS);
    expect(detectCalls()).toBe(2);
    detection = call('Zoom');
    await after(POLL_INTERVAL_MS);
    shell.emit('call:action', { action: 'record' });
    expect([startCall.mock.calls.length, laterStart.mock.calls]).toStrictEqual([0, [['Zoom']]]);
  });
});
