// The short signal after a dictation was pasted, synthesised in the page so it needs no sound file.
import type { Settings } from '../settings';

interface Tone {
  hz: number;
  startMs: number;
  lengthMs: number;
  peak: number;
}

export const READY_TONES: Record<Exclude<Settings['readySound'], 'none'>, readonly Tone[]> = {
  soft: [{ hz: 880, startMs: 0, lengthMs: 120, peak: 0.12 }],
  system: [
    { hz: 660, startMs: 0, lengthMs: 90, peak: 0.1 },
    { hz: 990, startMs: 90, lengthMs: 110, peak: 0.1 },
  ],
};

let context: AudioContext | null = null;

function output(): AudioContext | null {
  if (!context) {
    const Context = globalThis.AudioContext;
    if (!Context) return null;
    context = new Context();
  }
  // A context made before any user gesture may start suspended.
  if (context.state === 'suspended') void context.resume().catch(() => undefined);
  return context;
}

export function playReadySound(kind: Settings['readySound']): void {
  if (kind === 'none') return;
  const tones = READY_TONES[kind];
  if (!tones) return;
  const ctx = output();
  if (!ctx) return;
  const now = ctx.currentTime;
  for (const tone of tones) {
    const start = now + tone.startMs / 1000;
    const end = start + tone.lengthMs / 1000;
    const oscillator = ctx.createOscillator();
    const gain = ctx.createGain();
    oscillator.type = 'sine';
    oscillator.frequency.setValueAtTime(tone.hz, start);
    gain.gain.setValueAtTime(0, start);
    gain.gain.linearRampToValueAtTime(tone.peak, start + 0.01);
    gain.gain.exponentialRampToValueAtTime(0.0001, end);
    oscillator.connect(gain);
    gain.connect(ctx.destination);
    oscillator.start(start);
    oscillator.stop(end + 0.02);
  }
}

/** For tests: forget the context so the next sound makes a new one. */
export function forgetAudioContext(): void {
  context = null;
}
