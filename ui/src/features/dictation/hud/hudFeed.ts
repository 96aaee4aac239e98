// What the HUD draws: its own copy of the pipeline state the main page publishes, and the recent
// microphone levels the backend sends. The HUD only listens; it never sends a command.
import { useEffect, useReducer } from 'react';
import { listen } from '../../../shared/bridge';
import { BackendEvent, PageEvent } from '../../../shared/events';
import type { PipelineState } from '../pipelineState';
import { appendLevel } from './levels';

export interface HudFeed {
  state: PipelineState;
  /** Oldest first. */
  levels: number[];
}

export type HudFeedEvent = { kind: 'state'; state: PipelineState } | { kind: 'level'; level: number };

export const INITIAL_HUD_FEED: HudFeed = { state: { phase: 'idle' }, levels: [] };

const PHASES: ReadonlySet<string> = new Set(['idle', 'recording', 'transcribing', 'cleaning', 'error']);

export function hudFeedReducer(feed: HudFeed, event: HudFeedEvent): HudFeed {
  if (event.kind === 'level') return { ...feed, levels: appendLevel(feed.levels, event.level) };
  // The next recording must not begin with the tail of the previous one's levels.
  if (event.state.phase === 'idle') return { state: event.state, levels: [] };
  return { ...feed, state: event.state };
}

function isPipelineState(payload: unknown): payload is PipelineState {
  if (typeof payload !== 'object' || payload === null) return false;
  const { phase } = payload as { phase?: unknown };
  return typeof phase === 'string' && PHASES.has(phase);
}

export function useHudFeed(): HudFeed {
  const [feed, dispatch] = useReducer(hudFeedReducer, INITIAL_HUD_FEED);
  useEffect(() => {
    // A malformed payload is dropped rather than drawn: one bad event must not blank the pill
    // or put NaN into the level geometry.
    const stopState = listen(PageEvent.pipelineState, (payload) => {
      if (isPipelineState(payload)) dispatch({ kind: 'state', state: payload });
    });
    const stopLevel = listen(BackendEvent.audioLevel, (payload) => {
      if (typeof payload === 'number' && Number.isFinite(payload))
        dispatch({ kind: 'level', level: payload });
    });
    return () => {
      stopState();
      stopLevel();
    };
  }, []);
  return feed;
}
