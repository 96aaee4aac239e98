import { describe, expect, it } from 'vitest';
import { hudPosition } from './hudPlacement';

const monitor = (x: number, y: number, width: number, height: number, scaleFactor: number) => ({
  name: 'm',
  position: { x, y },
  size: { width, height },
  scaleFactor,
});

describe('hudPosition', () => {
  it.each([
    ['bottom of a plain monitor', monitor(0, 0, 1920, 1080, 1), 'bottom', { x: 730, y: 892 }],
    ['top of a plain monitor', monitor(0, 0, 1920, 1080, 1), 'top', { x: 730, y: 48 }],
    // Physical 3840×2160 at 2 is 1920×1080 logical.
    ['a scaled monitor', monitor(0, 0, 3840, 2160, 2), 'bottom', { x: 730, y: 892 }],
    ['a second monitor to the right, scaled', monitor(3840, 0, 2880, 1620, 1.5), 'top', { x: 3290, y: 48 }],
    ['a scale of 0 counts as 1', monitor(0, 0, 1366, 768, 0), 'bottom', { x: 453, y: 580 }],
    ['halves are rounded', monitor(0, 0, 1365, 767, 1), 'bottom', { x: 453, y: 579 }],
  ] as const)('%s', (_name, m, position, expected) => {
    expect(hudPosition(m, position)).toEqual(expected);
  });
});
