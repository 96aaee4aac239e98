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

async function place(state: PipelineState, settings: Pick<Settings, 'showHud' | 'hudPosition'>) {
  const hud = windowByLabel('hud');
  if (state.phase === 'idle' || !settings.showHud) {
    await hud.hide();
    return;
  }
  await hud.setIgnoreCursorEvents(true);
  await hud.show();
  const monitor = (await hud.currentMonitor()) ?? (await primaryMonitor());
  if (!monitor) return;
  await hud.setPosition({ unit: 'logical', ...hudPosition(monitor, settings.hudPosition) });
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
