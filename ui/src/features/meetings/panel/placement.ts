// Showing, hiding and placing the recording panel, done from the main page whenever the controller's
// state turns the panel on or off. The panel goes back where the user last left it while that spot
// is still on a screen, else to the bottom right corner of the monitor it is on.
import { isShell } from '../../../shared/bridge';
import { frontendLog } from '../../../shared/diagnostics';
import {
  availableMonitors,
  primaryMonitor,
  windowByLabel,
  type AppWindow,
  type Monitor,
  type PhysicalPosition,
  type WindowPosition,
} from '../../../shared/window';
import { readRecPosition } from './position';

export const REC_PANEL_WIDTH = 312;
export const REC_PANEL_HEIGHT = 104;
const CORNER_MARGIN = 20;
// A stored spot this close to a monitor's right or bottom edge would leave too little of the panel
// on screen to grab it again.
const EDGE_MARGIN = 40;
const FALLBACK: WindowPosition = { unit: 'logical', x: 40, y: 40 };

function onScreen(point: PhysicalPosition, monitor: Monitor): boolean {
  const { x, y } = monitor.position;
  const { width, height } = monitor.size;
  return (
    point.x >= x && point.x < x + width - EDGE_MARGIN && point.y >= y && point.y < y + height - EDGE_MARGIN
  );
}

/** The panel's logical top-left in the bottom right corner of the monitor. */
export function cornerPosition(monitor: Monitor): WindowPosition {
  const scale = monitor.scaleFactor || 1;
  const right = (monitor.position.x + monitor.size.width) / scale;
  const bottom = (monitor.position.y + monitor.size.height) / scale;
  return {
    unit: 'logical',
    x: Math.round(right - REC_PANEL_WIDTH - CORNER_MARGIN),
    y: Math.round(bottom - REC_PANEL_HEIGHT - CORNER_MARGIN),
  };
}

// A monitor list that cannot be read says nothing against the stored spot, so it is kept.
async function storedSpotStillOnScreen(stored: PhysicalPosition): Promise<boolean> {
  const monitors = await availableMonitors().catch(() => null);
  return !monitors || monitors.length === 0 || monitors.some((monitor) => onScreen(stored, monitor));
}

async function monitorOf(panel: AppWindow): Promise<Monitor | null> {
  const current = await panel.currentMonitor().catch(() => null);
  return current ?? (await primaryMonitor().catch(() => null));
}

async function place(panel: AppWindow): Promise<void> {
  const stored = readRecPosition();
  if (stored && (await storedSpotStillOnScreen(stored))) {
    await panel.setPosition({ unit: 'physical', ...stored });
    return;
  }
  const monitor = await monitorOf(panel);
  if (monitor) {
    await panel.setPosition(cornerPosition(monitor));
    return;
  }
  await panel.setPosition(FALLBACK);
  frontendLog(`[rec] no monitor info — placed panel at (${FALLBACK.x},${FALLBACK.y})`);
}

async function sync(visible: boolean): Promise<void> {
  const panel = windowByLabel('rec');
  // The handle is only a name; asking the shell about the window is what finds out that it exists.
  const found = await panel.isVisible().then(
    () => true,
    () => false,
  );
  if (!found) {
    frontendLog("[rec] window 'rec' not found — panel cannot be shown");
    return;
  }
  try {
    if (!visible) {
      await panel.hide();
      return;
    }
    await panel.show();
    await place(panel);
    await panel.setAlwaysOnTop(true);
    const { x, y } = await panel.outerPosition();
    frontendLog(`[rec] panel shown at (${x}, ${y})`);
  } catch (error) {
    frontendLog(`[rec] sync failed: ${error instanceof Error ? error.message : String(error)}`);
  }
}

// One synchronisation at a time, in order: a hide must never be overtaken by a show still under way.
let chain: Promise<void> = Promise.resolve();

/** Shows and places, or hides, the recording panel's window; never rejects. Outside the shell it does nothing. */
export function syncRecPanel(visible: boolean): Promise<void> {
  if (!isShell()) return chain;
  chain = chain.then(() => sync(visible));
  return chain;
}
