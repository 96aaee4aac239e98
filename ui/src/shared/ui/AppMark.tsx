import { useId } from 'react';

// Bar heights as fractions of half the mark's size, left to right: a symmetric level meter.
export const MARK_BAR_HEIGHTS = [0.42, 0.62, 0.82, 1, 0.82, 0.62, 0.42] as const;
const CORNER = 0.26;
const BAR_WIDTH = 0.055;
const BAR_PITCH = 0.1;

/**
 * The application mark, drawn rather than loaded so it follows the accent and theme of the page
 * it sits on (the colours come from the palette's custom properties).
 */
export function AppMark({ size }: { size: number }) {
  // Several marks can share a page (sidebar and dialog), so each needs its own gradient id; React's
  // ids contain characters that are awkward inside url(#…), hence the clean-up.
  const gradientId = `app-mark-${useId().replace(/[^a-zA-Z0-9_-]/g, '')}`;
  const half = size / 2;
  const barWidth = size * BAR_WIDTH;
  const middle = (MARK_BAR_HEIGHTS.length - 1) / 2;
  return (
    <svg
      className="app-mark"
      width={size}
      height={size}
      viewBox={`0 0 ${size} ${size}`}
      role="img"
      aria-label="Vocadra"
    >
      <defs>
        <linearGradient id={gradientId} x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" style={{ stopColor: 'var(--accent-bright)' }} />
          <stop offset="1" style={{ stopColor: 'var(--accent)' }} />
        </linearGradient>
      </defs>
      <rect width={size} height={size} rx={size * CORNER} ry={size * CORNER} fill={`url(#${gradientId})`} />
      <g style={{ fill: 'var(--on-accent)' }} fillOpacity={0.92}>
        {MARK_BAR_HEIGHTS.map((fraction, i) => {
          const height = half * fraction;
          const centre = half + (i - middle) * size * BAR_PITCH;
          return (
            <rect
              key={i}
              data-bar={i}
              x={centre - barWidth / 2}
              y={half - height / 2}
              width={barWidth}
              height={height}
              rx={barWidth / 2}
            />
          );
        })}
      </g>
    </svg>
  );
}
