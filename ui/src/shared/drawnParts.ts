// A see-through window shows its page over the desktop only where a compositing manager composes it;
// elsewhere every pixel the page leaves transparent shows black, a box around the card. So the floating
// pages tell the shell which parts they draw on (the elements marked with DRAWN_PART) each time those
// appear, go, move or change size, and the shell shows only them where nothing composes.
import { currentWindow, type DrawnPart } from './window';

const ATTRIBUTE = 'data-drawn-part';

/** Spread onto an element that the page draws as a visible part of its window. */
export const DRAWN_PART = { [ATTRIBUTE]: '' } as const;

/** The element's box as it is drawn (transforms included), with its corner radius scaled alike. */
export function drawnPart(element: HTMLElement): DrawnPart {
  const box = element.getBoundingClientRect();
  const scale = element.offsetWidth > 0 ? box.width / element.offsetWidth : 1;
  const radius = parseFloat(getComputedStyle(element).borderTopLeftRadius) || 0;
  return { x: box.x, y: box.y, width: box.width, height: box.height, radius: radius * scale };
}

// Its own finite animations (a slide or fade in); endless ones, such as a pulse, never settle.
function settling(element: Element): Animation[] {
  return (element.getAnimations?.() ?? []).filter(
    (a) => a.playState === 'running' && a.effect?.getComputedTiming().endTime !== Infinity,
  );
}

// Whether every part lies inside one of `outer`.
function within(parts: DrawnPart[], outer: DrawnPart[]): boolean {
  return parts.every((p) =>
    outer.some(
      (o) => p.x >= o.x && p.y >= o.y && p.x + p.width <= o.x + o.width && p.y + p.height <= o.y + o.height,
    ),
  );
}

/** Reports the page's drawn parts to its window from now on; returns what stops it. */
export function followDrawnParts(): () => void {
  const own = currentWindow();
  if (!own) return () => {};
  let wanted: string | null = null;
  let shown: DrawnPart[] | null = null;
  let turns = 0;
  let frame = 0;
  const observed = new Set<Element>();

  const measure = () => {
    frame = 0;
    const elements = [...document.querySelectorAll<HTMLElement>(`[${ATTRIBUTE}]`)];
    for (const element of elements)
      if (!observed.has(element)) {
        observed.add(element);
        sizes.observe(element);
      }
    for (const element of observed)
      if (!element.isConnected) {
        observed.delete(element);
        sizes.unobserve(element);
      }
    // A part still sliding or fading in would show half-drawn over black; it is shown once it rests.
    const moving = elements.flatMap(settling);
    if (moving.length > 0) void Promise.allSettled(moving.map((a) => a.finished)).then(schedule);
    const parts = elements.filter((e) => settling(e).length === 0).map(drawnPart);
    const key = JSON.stringify(parts);
    if (key === wanted) return;
    wanted = key;
    const turn = ++turns;
    const tell = () => {
      if (turn !== turns) return; // a later measure has taken over
      shown = parts;
      // A window the shell cannot shape is drawn as before; there is nobody to tell.
      own.setDrawnParts(parts).catch(() => undefined);
    };
    // What leaves the window goes at once. What comes into it waits until it has been drawn: shown
    // sooner, the window would show what was there before it, transparent, as black.
    if (shown !== null && within(parts, shown)) tell();
    else requestAnimationFrame(() => requestAnimationFrame(tell));
  };
  // At most once a frame, however many changes it holds (the HUD's levels change many times a second).
  const schedule = () => {
    if (frame === 0) frame = requestAnimationFrame(measure);
  };

  const sizes = new ResizeObserver(schedule);
  const changes = new MutationObserver(schedule);
  changes.observe(document.body, {
    subtree: true,
    childList: true,
    attributes: true,
    attributeFilter: ['style', 'class', ATTRIBUTE],
  });
  window.addEventListener('resize', schedule);
  schedule();
  return () => {
    cancelAnimationFrame(frame);
    turns = -1;
    frame = -1; // never scheduled again
    sizes.disconnect();
    changes.disconnect();
    window.removeEventListener('resize', schedule);
  };
}
