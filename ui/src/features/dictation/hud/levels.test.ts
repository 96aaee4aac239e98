import { describe, expect, it } from 'vitest';
import { appendLevel, barHeightPercent, displayedLevels, dotLook, wavePoints } from './levels';

const range = (count: number, from = 1) => Array.from({ length: count }, (_, i) => from + i);

describe('level history', () => {
  it('keeps the 28 newest levels, oldest first', () => {
    let history: number[] = [];
    for (const value of range(30)) history = appendLevel(history, value / 100);
    expect(history).toStrictEqual(range(28, 3).map((value) => value / 100));
  });

  it.each([
    ['no level yet', [], new Array(18).fill(0)],
    ['five levels', [0.1, 0.2, 0.3, 0.4, 0.5], [...new Array(13).fill(0), 0.1, 0.2, 0.3, 0.4, 0.5]],
    ['a full history', range(28), range(18, 11)],
  ])('shows exactly 18 places, padded at the front, from %s', (_name, history, shown) => {
    expect(displayedLevels(history)).toStrictEqual(shown);
  });
});

describe('level geometry', () => {
  it.each([
    [1, 100],
    [0.47, 47],
    // Silence and near-silence keep the 10 % stub.
    [0.05, 10],
    [0, 10],
  ])('a bar at level %f is %f %% high', (level, percent) => {
    expect(barHeightPercent(level)).toBeCloseTo(percent, 10);
  });

  it.each([
    [1, 10, 1],
    [0, 3, 0.45],
    [0.3, 6, 0.75],
    // The diameter saturates at 0.7 and the opacity at 0.55, each on its own.
    [0.6, 9, 1],
    [0.8, 10, 1],
  ])('a dot at level %f is %f px across at opacity %f', (level, diameter, opacity) => {
    const look = dotLook(level);
    expect(look.diameter).toBeCloseTo(diameter, 10);
    expect(look.opacity).toBeCloseTo(opacity, 10);
  });

  it('draws the wave across 96 px, mirrored around the middle, to one decimal', () => {
    const levels = [...new Array(15).fill(0), 0.25, 0, 1];
    const points = (line: string) => line.split(' ');
    const { upper, lower } = wavePoints(levels);

    const xs = [
      0, 5.6, 11.3, 16.9, 22.6, 28.2, 33.9, 39.5, 45.2, 50.8, 56.5, 62.1, 67.8, 73.4, 79.1, 84.7, 90.4, 96,
    ];
    expect(points(upper).map((point) => Number(point.split(',')[0]))).toStrictEqual(xs);
    expect(points(lower).map((point) => Number(point.split(',')[0]))).toStrictEqual(xs);

    expect(points(upper).slice(14)).toStrictEqual(['79.1,11', '84.7,8.5', '90.4,11', '96,1.1']);
    expect(points(lower).slice(14)).toStrictEqual(['79.1,11', '84.7,13.5', '90.4,11', '96,20.9']);
  });
});
