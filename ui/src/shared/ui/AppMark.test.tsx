import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { AppMark } from './AppMark';

afterEach(cleanup);

function num(el: Element, attr: string): number {
  return Number(el.getAttribute(attr));
}

describe('AppMark', () => {
  it.each([100, 30, 72])('at %i px draws the rounded square and seven centred bars', (size) => {
    const { container } = render(<AppMark size={size} />);
    const svg = container.querySelector('svg')!;
    expect([num(svg, 'width'), num(svg, 'height')]).toStrictEqual([size, size]);

    const [square, ...rest] = [...svg.querySelectorAll('rect')];
    expect(num(square!, 'width')).toBe(size);
    expect(num(square!, 'rx')).toBeCloseTo(size * 0.26);

    const bars = rest.filter((r) => r.hasAttribute('data-bar'));
    expect(bars).toHaveLength(7);
    const half = size / 2;
    const expectedHeights = [42, 62, 82, 100, 82, 62, 42].map((pct) => (half * pct) / 100);
    bars.forEach((bar, i) => {
      const width = num(bar, 'width');
      const height = num(bar, 'height');
      expect(width).toBeCloseTo(size * 0.055);
      expect(num(bar, 'rx')).toBeCloseTo(width / 2);
      expect(height).toBeCloseTo(expectedHeights[i]!);
      expect(num(bar, 'x') + width / 2).toBeCloseTo(half + (i - 3) * size * 0.1);
      expect(num(bar, 'y') + height / 2).toBeCloseTo(half);
    });
  });

  it('fills the square with its own accent gradient, so two marks on a page do not clash', () => {
    const { container } = render(
      <>
        <AppMark size={30} />
        <AppMark size={72} />
      </>,
    );
    const gradients = [...container.querySelectorAll('linearGradient')];
    const ids = gradients.map((g) => g.id);
    expect(new Set(ids).size).toBe(2);
    const squares = [...container.querySelectorAll('svg > rect')];
    expect(squares.map((r) => r.getAttribute('fill'))).toStrictEqual(ids.map((id) => `url(#${id})`));
    const stops = [...gradients[0]!.querySelectorAll('stop')].map((s) => (s as SVGElement).style.stopColor);
    expect(stops).toStrictEqual(['var(--accent-bright)', 'var(--accent)']);
    // Top left to bottom right.
    expect(['x1', 'y1', 'x2', 'y2'].map((a) => gradients[0]!.getAttribute(a))).toStrictEqual([
      '0',
      '0',
      '1',
      '1',
    ]);
  });
});
