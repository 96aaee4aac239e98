import { barHeightPercent, displayedLevels, dotLook, WAVE_HEIGHT, WAVE_WIDTH, wavePoints } from './levels';

export interface LevelDisplayProps {
  /** The level history, oldest first; only its newest values are drawn. */
  levels: readonly number[];
  /** "bars", "dots" or "wave"; anything else (a record from a newer build) draws bars. */
  hudStyle: string;
}

// Each buffer shifts every value one place left, so places are keyed by position: the elements
// stay and only their size changes, which is what the short transitions smooth out.
export function LevelDisplay({ levels, hudStyle }: LevelDisplayProps) {
  const shown = displayedLevels(levels);

  if (hudStyle === 'wave') {
    const { upper, lower } = wavePoints(shown);
    return (
      <svg
        className="hud-wave"
        data-style="wave"
        width={WAVE_WIDTH}
        height={WAVE_HEIGHT}
        viewBox={`0 0 ${WAVE_WIDTH} ${WAVE_HEIGHT}`}
        aria-hidden="true"
      >
        <polyline className="hud-wave-line" points={upper} />
        <polyline className="hud-wave-line hud-wave-line--lower" points={lower} />
      </svg>
    );
  }

  if (hudStyle === 'dots') {
    return (
      <div className="hud-levels hud-levels--dots" data-style="dots" aria-hidden="true">
        {shown.map((level, i) => {
          const { diameter, opacity } = dotLook(level);
          return (
            <span
              key={i}
              className="hud-dot"
              style={{ width: `${diameter}px`, height: `${diameter}px`, opacity }}
            />
          );
        })}
      </div>
    );
  }

  return (
    <div className="hud-levels hud-levels--bars" data-style="bars" aria-hidden="true">
      {shown.map((level, i) => (
        <span key={i} className="hud-bar" style={{ height: `${barHeightPercent(level)}%` }} />
      ))}
    </div>
  );
}
