// The section's dictation button drives the dictation pipeline, and the pipeline adds every finished
// dictation to this history. The history takes only the entry's type from the dictation feature;
// the page that assembles both hands the pipeline's controls in here, as it hands the history to
// the pipeline, so the section can be drawn and tested without a pipeline behind it.
import { useCallback, useSyncExternalStore } from 'react';

/** The pipeline's phases, as its published state names them. */
export type DictationPhase = 'idle' | 'recording' | 'transcribing' | 'cleaning' | 'error';

export interface DictationControls {
  /** Starts a dictation; the pipeline ignores it unless it is idle. */
  start(): void | Promise<void>;
  /** Ends the recording; the pipeline ignores it unless it is recording. */
  stop(): void | Promise<void>;
  /** The pipeline's current phase. */
  phase(): DictationPhase;
  /** Calls `onChange` after every change of the pipeline's state, until the returned function is called. */
  subscribe(onChange: () => void): () => void;
}

// Before (or without) a pipeline the button reads "Записать" and a click does nothing.
const NO_PIPELINE: DictationControls = {
  start: () => undefined,
  stop: () => undefined,
  phase: () => 'idle',
  subscribe: () => () => undefined,
};

let provided: DictationControls | null = null;
const listeners = new Set<() => void>();

function notify(): void {
  for (const listener of [...listeners]) listener();
}

/**
 * Connects the history's dictation button to the pipeline. Returns the function that disconnects
 * it again (leaving a later provider in place).
 */
export function provideDictationControls(controls: DictationControls): () => void {
  provided = controls;
  notify();
  return () => {
    if (provided !== controls) return;
    provided = null;
    notify();
  };
}

function subscribeProvider(listener: () => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

/** The controls currently provided, or the do-nothing ones. */
export function useDictationControls(): DictationControls {
  return useSyncExternalStore(subscribeProvider, () => provided ?? NO_PIPELINE);
}

const PHASES: readonly string[] = ['idle', 'recording', 'transcribing', 'cleaning', 'error'];

/** The current phase of the given controls, redrawn as the pipeline moves on. */
export function useDictationPhase(controls: DictationControls): DictationPhase {
  const subscribe = useCallback((onChange: () => void) => controls.subscribe(onChange), [controls]);
  const phase = useSyncExternalStore(subscribe, () => controls.phase());
  // A phase this build does not know gets the idle button rather than a blank one.
  return PHASES.includes(phase) ? phase : 'idle';
}
