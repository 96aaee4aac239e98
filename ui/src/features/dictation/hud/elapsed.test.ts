import { describe, expect, it } from 'vitest';
import { formatElapsed } from './elapsed';

describe('formatElapsed', () => {
  it.each([
    [3_725_000, '1:02:05'],
    [65_000, '1:05'],
    [5_000, '0:05'],
    [0, '0:00'],
    // Only whole seconds count: the timer never runs ahead of the recording.
    [59_999, '0:59'],
    [600_000, '10:00'],
    [3_599_999, '59:59'],
    [3_600_000, '1:00:00'],
    [36_000_000, '10:00:00'],
  ])('%i ms reads "%s"', (elapsedMs, text) => {
    expect(formatElapsed(elapsedMs)).toBe(text);
  });
});
