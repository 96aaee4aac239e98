// The microphone levels the HUD keeps and the geometry of the three ways it draws them. Kept apart
// from the components so the numbers can be checked without a layout engine.

/** How many "audio:level" values the HUD remembers. */
export const LEVEL_HISTORY_LENGTH = 28;
/** How many of them the display shows, newest last. */
export const DISPLAYED_LEVELS = 18;

export const WAVE_WIDTH = 96;
export const WAVE_HEIGHT = 22;

/** The history after one more level: oldest first, never longer than the HUD keeps. */
export function appendLevel(history: readonly number[], level: number): number[] {
  const next = [...history, level];
  return next.length > LEVEL_HISTORY_LENGTH ? next.slice(next.length - LEVEL_HISTORY_LENGTH) : next;
}

/**
 * The newest levels, always exactly as many as the display has places. A recording that has just
 * started fills in from the right, so the leading places show silence instead of shifting about.
 */
export function displayedLevels(history: readonly number[]): number[] {
  const recent = history.slice(-DISPLAYED_LEVELS);
  return [...new Array<number>(DISPLAYED_LEVELS - recent.length).fill(0), ...recent];
}

/** A bar's height in per cent of its row; silence still shows a stub so the row never vanishes. */
export function barHeightPercent(level: number): number {
  return Math.max(10, level * 100);
}

/** A dot's diameter in pixels and its opacity; both saturate well before a level of 1. */
export function dotLook(level: number): { diameter: number; opacity: number } {
  return { diameter: 3 + Math.min(7, level * 10), opacity: 0.45 + Math.min(0.55, level) };
}

function oneDecimal(value: number): number {
  return Math.round(value * 10) / 10;
}

/**
 * The two polylines of the wave, as `points` attributes: mirror images around the middle line,
 * reaching 90 % of the half height at a level of 1.
 */
export function wavePoints(levels: readonly number[]): { upper: string; lower: string } {
  const middle = WAVE_HEIGHT / 2;
  const step = levels.length > 1 ? WAVE_WIDTH / (levels.length - 1) : 0;
  const line = (sign: number) =>
    levels
      .map((level, i) => `${oneDecimal(i * step)},${oneDecimal(middle + sign * level * middle * 0.9)}`)
      .join(' ');
  return { upper: line(-1), lower: line(1) };
}
