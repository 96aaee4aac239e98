// The floating pill of a dictation, drawn in the transparent "hud" window above whatever the user
// dictates into. Showing, hiding and placing that window is the main page's business; this only
// draws what the pipeline publishes.
import { DRAWN_PART } from '../../../shared/drawnParts';
import { useSettingsStore } from '../../settings';
import type { PipelineState } from '../pipelineState';
import { formatElapsed } from './elapsed';
import { useSettingsFromOtherWindows } from './followSettings';
import { useHudFeed } from './hudFeed';
import { LevelDisplay } from './LevelDisplay';
import './hud.css';

export const HUD_SIZE_FACTORS: Readonly<Record<string, number>> = { small: 0.85, medium: 1, large: 1.18 };

interface PillContentProps {
  state: Exclude<PipelineState, { phase: 'idle' }>;
  levels: readonly number[];
  hudStyle: string;
  minimal: boolean;
}

function PillContent({ state, levels, hudStyle, minimal }: PillContentProps) {
  switch (state.phase) {
    case 'recording':
      return (
        <>
          {!minimal && <span className="hud-rec-dot" />}
          <LevelDisplay levels={levels} hudStyle={hudStyle} />
          {!minimal && <span className="hud-timer">{formatElapsed(state.elapsedMs)}</span>}
        </>
      );
    case 'transcribing':
    case 'cleaning':
      // The partial text of "cleaning" is for the main window; the pill stays short.
      return (
        <>
          <span className="spinner" />
          <span className="hud-text">{state.phase === 'transcribing' ? 'Распознаём…' : 'Очищаем…'}</span>
        </>
      );
    case 'error':
      // Good news ("Текст скопирован") uses the same place, in the normal colour.
      return <span className={`hud-text${state.notice ? '' : ' hud-text--error'}`}>{state.message}</span>;
  }
}

export function DictationHud() {
  const { state, levels } = useHudFeed();
  const hudStyle = useSettingsStore((settings) => settings.hudStyle);
  const hudSize = useSettingsStore((settings) => settings.hudSize);
  const minimal = useSettingsStore((settings) => settings.hudMinimal);
  useSettingsFromOtherWindows();

  if (state.phase === 'idle') return null;
  const scale = HUD_SIZE_FACTORS[hudSize] ?? 1;
  return (
    <div className="hud-stage">
      <div
        className="hud-pill"
        data-phase={state.phase}
        style={{ transform: `scale(${scale})` }}
        {...DRAWN_PART}
      >
        <PillContent state={state} levels={levels} hudStyle={hudStyle} minimal={minimal} />
      </div>
    </div>
  );
}
