import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { DRAWN_PART, followDrawnParts } from './drawnParts';
import { deferred, installTestShell, removeTestShell, type TestShell } from './testShell';

// jsdom lays nothing out and runs no frames, size observers or animations: the test plays them.
let frames: FrameRequestCallback[] = [];
let shell: TestShell;

beforeEach(() => {
  frames = [];
  vi.stubGlobal('requestAnimationFrame', (run: FrameRequestCallback) => frames.push(run));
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

// Lets the page's changes reach its observers, then runs the frame they asked for.
async function nextFrame(): Promise<void> {
  await Promise.resolve();
  const due = frames;
  frames = [];
  for (const run of due) run(0);
  await Promise.resolve();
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

it('tells each change of the drawn parts once, and a card sliding in only once it rests', async () => {
  const stop = followDrawnParts();
  await nextFrame();
  expect(sentParts()).toStrictEqual([[]]);

  // A pulse on the card never ends: it does not hold the card back.
  const pulse = running(new Promise(() => {}), Infinity);
  const panel = card({ x: 6, y: 6, width: 300, height: 92 }, [pulse]);
  document.body.append(panel);
  await nextFrame();
  const panelPart = { x: 6, y: 6, width: 300, height: 92, radius: 14 };
  expect(sentParts()).toStrictEqual([[], [panelPart]]);

  // Changes inside that leave its box alone tell nothing new.
  panel.append('0:01');
  await nextFrame();
  expect(sentParts()).toHaveLength(2);

  const slide = deferred<Animation>();
  const popup = card({ x: 48, y: 8, width: 344, height: 100 }, [running(slide.promise, 280)]);
  panel.replaceWith(popup);
  await nextFrame();
  expect(sentParts().at(-1)).toStrictEqual([]);

  popup.getAnimations = () => [];
  place(popup, { x: 8, y: 8, width: 344, height: 100 });
  slide.resolve(running(slide.promise, 280));
  await Promise.resolve();
  await nextFrame();
  expect(sentParts().at(-1)).toStrictEqual([{ x: 8, y: 8, width: 344, height: 100, radius: 14 }]);

  stop();
  popup.remove();
  await nextFrame();
  expect(sentParts()).toHaveLength(4);
});
