// One tray icon, three things that want to show on it. Each reports its own state here and the tray
// hears only the most urgent one, and only when that changes: the shell redraws the icon on every
// "tray:state" it receives.
//
// It lives with the shell wrappers rather than in a feature: dictation, meetings and updates all
// report here, so in the frame (which imports dictation) it would close an import cycle, and in any
// one of the reporters it would make the other two depend on it.
import { emit } from './bridge';
import { PageEvent } from './events';

export type TrayComponent = 'dictation' | 'meeting' | 'update';
export type TrayState = 'recording' | 'processing' | 'error' | 'update' | 'idle';

const PRIORITY: Record<TrayState, number> = { recording: 4, processing: 3, error: 2, update: 1, idle: 0 };

export class TrayStateAggregator {
  private readonly states: Record<TrayComponent, TrayState> = {
    dictation: 'idle',
    meeting: 'idle',
    update: 'idle',
  };
  // The tray starts on its idle icon, so idle counts as already sent: the event goes out only when
  // the merged state really changes.
  private lastSent: TrayState = 'idle';

  constructor(
    private readonly send: (state: TrayState) => void = (state) => emit(PageEvent.trayState, state),
  ) {}

  report(component: TrayComponent, state: TrayState): void {
    this.states[component] = state;
    const winner = this.winner();
    if (winner === this.lastSent) return;
    this.lastSent = winner;
    this.send(winner);
  }

  winner(): TrayState {
    let best: TrayState = 'idle';
    for (const state of Object.values(this.states)) {
      if (PRIORITY[state] > PRIORITY[best]) best = state;
    }
    return best;
  }
}

/** The page's single aggregator; the pipeline, the meeting controller and the updater report here. */
export const trayState = new TrayStateAggregator();

export function reportTrayState(component: TrayComponent, state: TrayState): void {
  trayState.report(component, state);
}
