// The suggestion popup's window ("suggest"): it exists from start-up and is only sized, shown, placed
// in the top right corner and hidden from here. The popup is a courtesy, so a step the shell refuses
// is written to the console and the other steps still run.
import { isShell } from '../../shared/bridge';
import { primaryMonitor, windowByLabel, type Monitor, type WindowPosition } from '../../shared/window';

export const POPUP_WIDTH = 360;
export const POPUP_HEIGHT = 116;
/** With two routing profiles or more the popup carries the profile chooser. */
export const POPUP_HEIGHT_WITH_CHOOSER = 168;
/** From the monitor's top and right edges, in logical pixels. */
export const POPUP_MARGIN = 18;

export function popupHeight(profileCount: number): number {
  return profileCount >= 2 ? POPUP_HEIGHT_WITH_CHOOSER : POPUP_HEIGHT;
}

/** The popup's logical top-left in the top right corner of the monitor. */
export function popupPosition(monitor: Monitor): WindowPosition {
  const scale = monitor.scaleFactor || 1;
  const left = monitor.position.x / scale;
  const top = monitor.position.y / scale;
  const width = monitor.size.width / scale;
  return {
    unit: 'logical',
    x: Math.round(left + width - POPUP_WIDTH - POPUP_MARGIN),
    y: Math.round(top + POPUP_MARGIN),
  };
}

const popup = () => windowByLabel('suggest');

async function step(name: string, run: () => Promise<unknown>): Promise<void> {
  try {
    await run();
  } catch (error) {
    console.error(`call suggestion window: ${name} failed`, error);
  }
}

async function place(): Promise<void> {
  const current = await popup()
    .currentMonitor()
    .catch(() => null);
  const monitor = current ?? (await primaryMonitor().catch(() => null));
  // With no monitor known there is nothing to measure against; the window stays where it was.
  if (monitor) await popup().setPosition(popupPosition(monitor));
}

async function show(height: number): Promise<void> {
  await step('size', () => popup().setSize({ unit: 'logical', width: POPUP_WIDTH, height }));
  await step('show', () => popup().show());
  await step('place', place);
  await step('always on top', () => popup().setAlwaysOnTop(true));
}

let last: { visible: boolean; height: number } | null = null;
// One change at a time, in order: a hide must never be overtaken by a show still under way.
let chain: Promise<void> = Promise.resolve();

function sync(visible: boolean, height: number): Promise<void> {
  if (last && last.visible === visible && last.height === height) return chain;
  last = { visible, height };
  if (!isShell()) return chain;
  chain = chain.then(() => (visible ? show(height) : step('hide', () => popup().hide())));
  return chain;
}

/** Sizes, shows, places and raises the popup's window; nothing when it is already so. Never rejects. */
export function showPopupWindow(height: number): Promise<void> {
  return sync(true, height);
}

/** Hides the popup's window; its size stays as it was. Never rejects. */
export function hidePopupWindow(): Promise<void> {
  return sync(false, last?.height ?? POPUP_HEIGHT);
}

/** For tests: a fresh page life, which has not touched the window yet. */
export function resetPopupWindowForTest(): void {
  last = null;
  chain = Promise.resolve();
}
