import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { DRAWN_PART, followDrawnParts } from './drawnParts';
import { deferred, installTestShell, removeTestShell, type TestShell } from './testShell';

// jsdom lays nothing out and runs no frames, size observers or animations: the test plays them.
let queued: FrameRequestCallback[] = [];
let shell: TestShell;

beforeEach(() => {
  queued = [];
  vi.stubGlobal('requestAnimationFrame', (run: FrameRequestCallback) => queued.push(run));
  vi.stubGlobal('cancelAnimationFrame', () => {});
  vi.stubGlobal(
    'ResizeObserver',
    class {
      observe() {}
      unobserve() {}
      disconnect() {}
    },
  );
  shell = installTestShell({ 'shell:window.set_drawn_parts': () => null }, 'suggest');
});

afterEach(() => {
  document.body.replaceChildren();
  removeTestShell();
  vi.unstubAllGlobals();
});

// Lets the page's changes reach its observers, then runs the frames they ask for, one after another.
async function frames(count = 1): Promise<void> {
  for (let i = 0; i < count; i++) {
    await Promise.resolve();
    const due = queued;
    queued = [];
    for (const run of due) run(0);
    await Promise.resolve();
  }
}

interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

function place(element: HTMLElement, box: Box): void {
  element.getBoundingClientRect = () => ({ ...box, toJSON: () => box }) as DOMRect;
}

function card(box: Box, animations: Animation[] = []): HTMLElement {
  const element = document.createElement('div');
  for (const [name, value] of Object.entries(DRAWN_PART)) element.setAttribute(name, value);
  element.style.borderTopLeftRadius = '14px';
  place(element, box);
  element.getAnimations = () => animations;
  return element;
}

const running = (finished: Promise<Animation>, endTime: number) =>
  ({
    playState: 'running',
    finished,
    effect: { getComputedTiming: () => ({ endTime }) },
  }) as unknown as Animation;

const sentParts = () => shell.argsOf('shell:window.set_drawn_parts').map((args) => args.parts);

it('tells what comes into view once it has been drawn, what leaves at once, and a sliding card once it rests', async () => {
  const stop = followDrawnParts();
  await frames(3);
  expect(sentParts()).toStrictEqual([[]]);

  // A pulse on the card never ends: it does not hold the card back.
  const pulse = running(new Promise(() => {}), Infinity);
  const panel = card({ x: 6, y: 6, width: 300, height: 92 }, [pulse]);
  document.body.append(panel);
  // Measured in the frame that draws it, told two frames later, when it is on the screen.
  await frames(2);
  expect(sentParts()).toHaveLength(1);
  await frames();
  const panelPart = { x: 6, y: 6, width: 300, height: 92, radius: 14 };
  expect(sentParts()).toStrictEqual([[], [panelPart]]);

  // Changes inside that leave its box alone tell nothing new.
  panel.append('0:01');
  await frames(3);
  expect(sentParts()).toHaveLength(2);

  // A card sliding in: the old one is gone at once, the new one is not shown half-way.
  const slide = deferred<Animation>();
  const popup = card({ x: 48, y: 8, width: 344, height: 100 }, [running(slide.promise, 280)]);
  panel.replaceWith(popup);
  await frames();
  expect(sentParts()).toStrictEqual([[], [panelPart], []]);

  popup.getAnimations = () => [];
  place(popup, { x: 8, y: 8, width: 344, height: 100 });
  slide.resolve(running(slide.promise, 280));
  await Promise.resolve();
  await frames(3);
  expect(sentParts().at(-1)).toStrictEqual([{ x: 8, y: 8, width: 344, height: 100, radius: 14 }]);

  stop();
  popup.remove();
  await frames(3);
  expect(sentParts()).toHaveLength(4);
});
