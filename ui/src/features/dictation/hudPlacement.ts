// Where the HUD goes on its monitor, and keeping its window in step with the pipeline.
import { isShell } from '../../shared/bridge';
import { primaryMonitor, windowByLabel, type Monitor } from '../../shared/window';
import type { Settings } from '../settings';
import type { PipelineState } from './pipelineState';

export const HUD_WIDTH = 460;
export const HUD_HEIGHT = 140;
const HUD_MARGIN = 48;

/** The HUD's logical top-left: centred, 48 px from the top or the bottom of the monitor. */
export function hudPosition(monitor: Monitor, position: Settings['hudPosition']): { x: number; y: number } {
  const scale = monitor.scaleFactor || 1;
  const left = monitor.position.x / scale;
  const top = monitor.position.y / scale;
  const width = monitor.size.width / scale;
  const height = monitor.size.height / scale;
  return {
    x: Math.round(left + (width - HUD_WIDTH) / 2),
    y: Math.round(position === 'top' ? top + HUD_MARGIN : top + height - HUD_HEIGHT - HUD_MARGIN),
  };
}

// What the window was last brought to ('hidden', or shown at 'top' or 'bottom'); null when unknown.
// The pipeline publishes a state every 100 ms while recording and for every piece of streamed text,
// and the paste waits behind whatever window commands are queued, so a state that asks for what the
// window already shows sends nothing. Each showing after a hide still reads the monitor afresh.
let applied: string | null = null;

async function place(state: PipelineState, settings: Pick<Settings, 'showHud' | 'hudPosition'>) {
  const hidden = state.phase === 'idle' || !settings.showHud;
  const wanted = hidden ? 'hidden' : settings.hudPosition;
  if (wanted === applied) return;
  // Unknown until every command went through, so a failed step is tried again next time.
  applied = null;
  const hud = windowByLabel('hud');
  if (hidden) {
    await hud.hide();
  } else {
    await hud.setIgnoreCursorEvents(true);
    await hud.show();
    const monitor = (await hud.currentMonitor()) ?? (await primaryMonitor());
    if (monitor) await hud.setPosition({ unit: 'logical', ...hudPosition(monitor, settings.hudPosition) });
  }
  applied = wanted;
}

/** For tests: forget what the window shows, so the next state acts in full. */
export function forgetHudWindowForTests(): void {
  applied = null;
}

// One synchronisation at a time, in order: a hide must never be overtaken by the show of an
// earlier tick that was still on its way.
let chain: Promise<void> = Promise.resolve();

export function syncHud(
  state: PipelineState,
  settings: Pick<Settings, 'showHud' | 'hudPosition'>,
): Promise<void> {
  if (!isShell()) return chain;
  chain = chain
    .then(() => place(state, settings))
    .catch((error: unknown) => console.error('HUD window', error));
  return chain;
}
