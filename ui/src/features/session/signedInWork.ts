// What the main page starts once a user is signed in, in a fixed order: the subsystems that listen
// for hotkey events must be in place before the hotkey is registered, and the cache trim goes
// before registration so a slow backend call cannot delay the first dictation by much.
//
// Several of these steps belong to subsystems that the page plugs in here (`registerSignedInStep`)
// rather than being imported, so this module does not grow a dependency on every part of the page.
// It does import the dictation and meetings commands, so those two features must not import the
// session while they load (ESLint's cycle check holds this): their steps are plugged in from the
// page's assembly instead.
import { frontendLog } from '../../shared/diagnostics';
import { startHotkey, stopHotkey } from '../dictation';
import { evictAudio } from '../meetings';
import { retentionSeconds, useSettingsStore, type Settings } from '../settings';

export type SignedInStepName =
  | 'pipelineListeners'
  | 'meetingController'
  | 'recordingRecovery'
  | 'reminders'
  | 'callDetection'
  | 'updateCheck'
  | 'profiles';

interface StepRule {
  name: SignedInStepName;
  /** Installed once per page life (kept across sign-out and a later sign-in), else run every time. */
  once: boolean;
}

// The order in which the steps run; `evict_audio` and `start_hotkey` follow them.
export const SIGNED_IN_STEPS: readonly StepRule[] = [
  { name: 'pipelineListeners', once: true },
  { name: 'meetingController', once: true },
  { name: 'recordingRecovery', once: false },
  { name: 'reminders', once: false },
  { name: 'callDetection', once: true },
  { name: 'updateCheck', once: true },
  { name: 'profiles', once: false },
];

export type SignedInStep = () => void | Promise<unknown>;

const steps = new Map<SignedInStepName, SignedInStep>();
const installed = new Set<SignedInStepName>();

/**
 * Plugs a subsystem into the signed-in sequence. A once-only step registered after the first
 * sign-in runs at the next pass of the sequence.
 */
export function registerSignedInStep(name: SignedInStepName, step: SignedInStep): void {
  steps.set(name, step);
}

export const EVICT_INTERVAL_MS = 6 * 60 * 60 * 1000;

function runStep(name: SignedInStepName, once: boolean): void {
  const step = steps.get(name);
  if (!step || (once && installed.has(name))) return;
  if (once) installed.add(name);
  // A failing subsystem must not keep the hotkey from being registered; steps are started in
  // order but not awaited for the same reason.
  try {
    void Promise.resolve(step()).catch((error: unknown) =>
      console.error(`signed-in step ${name} failed`, error),
    );
  } catch (error) {
    console.error(`signed-in step ${name} failed`, error);
  }
}

function trimAudioCache(): void {
  // Trimming the cache is housekeeping; a failure only means the files stay until the next pass.
  evictAudio(retentionSeconds()).catch(() => undefined);
}

function registerDictationHotkey({ hotkey, mode }: Settings): void {
  startHotkey(hotkey, mode, 'dictation').catch((error: unknown) =>
    frontendLog(`start_hotkey failed: ${String(error)} binding=${JSON.stringify(hotkey)}`),
  );
}

function syncNoteHotkey({ noteHotkey, noteMode }: Settings): void {
  if (noteHotkey === null) {
    stopHotkey('note').catch(() => undefined);
    return;
  }
  startHotkey(noteHotkey, noteMode, 'note').catch((error: unknown) =>
    frontendLog(`start_hotkey(note) failed: ${String(error)} binding=${JSON.stringify(noteHotkey)}`),
  );
}

function runSequence(settings: Settings): void {
  for (const { name, once } of SIGNED_IN_STEPS) runStep(name, once);
  trimAudioCache();
  registerDictationHotkey(settings);
}

/**
 * Starts the signed-in work and keeps it in step with the hotkey settings; the returned function
 * ends what belongs to the session (the periodic trim and the settings watch). Installed
 * subsystems and registered hotkeys stay.
 */
export function startSignedInWork(): () => void {
  const settings = useSettingsStore.getState();
  runSequence(settings);
  syncNoteHotkey(settings);
  const timer = setInterval(trimAudioCache, EVICT_INTERVAL_MS);
  const unsubscribe = useSettingsStore.subscribe((now, before) => {
    if (now.hotkey !== before.hotkey || now.mode !== before.mode) runSequence(now);
    if (now.noteHotkey !== before.noteHotkey || now.noteMode !== before.noteMode) syncNoteHotkey(now);
  });
  return () => {
    clearInterval(timer);
    unsubscribe();
  };
}

/** For tests: a fresh page life with no subsystems plugged in. */
export function resetSignedInWorkForTest(): void {
  steps.clear();
  installed.clear();
}
