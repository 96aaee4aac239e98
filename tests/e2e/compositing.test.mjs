// The floating windows on a desktop where no compositing manager runs (openbox alone, as on many plain
// X11 desktops): a see-through window there shows whatever its page leaves transparent as black, so each
// one is cut to the card its page draws. Looked at over a striped backdrop on the X server itself, as a
// user sees it; then a compositing manager starts (the windows are whole and see-through again) and stops.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  artifactsDir,
  invoke,
  isolatedHome,
  launchApp,
  readLog,
  sleep,
  startDesktop,
  startTool,
  tool,
  waitFor,
} from './harness.mjs';

// Where the main page puts them on the 1920 × 1080 screen, each with what makes its page draw its card.
const FLOATING = [
  {
    label: 'hud',
    title: 'Vocadra HUD',
    at: { x: 730, y: 892 },
    event: ['pipeline:state', { phase: 'recording', elapsedMs: 7000 }],
  },
  {
    label: 'rec',
    title: 'Vocadra — запись',
    at: { x: 1588, y: 956 },
    event: ['meeting:rec', { visible: true, kind: 'recording', source: 'call', elapsedMs: 65000 }],
  },
  {
    label: 'suggest',
    title: 'Vocadra — созвон',
    at: { x: 1542, y: 18 },
    event: ['call:suggest', { show: true, app: 'Zoom', token: 1, profiles: [] }],
  },
];

// xbackdrop's stripes: no page draws either colour.
const isBackdrop = ([r, g, b]) => (r === 255 && g === 0 && b === 255) || (r === 0 && g === 200 && b === 255);

// The box around a window shape's rectangles ([x, y, width, height] each).
const bounds = (rects) => ({
  x: Math.min(...rects.map((r) => r[0])),
  y: Math.min(...rects.map((r) => r[1])),
  right: Math.max(...rects.map((r) => r[0] + r[2])),
  bottom: Math.max(...rects.map((r) => r[1] + r[3])),
});

// An area of the screen as the X server shows it: pixel(x, y) in screen coordinates is [r, g, b].
async function grab(desktop, { x, y, width, height }) {
  const file = join(desktop.scratch, 'grab.ppm');
  await tool(desktop, 'xshot', [file, String(x), String(y), String(width), String(height)]);
  const bytes = readFileSync(file);
  const head = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(bytes.toString('latin1', 0, 32));
  assert.ok(head, 'xshot wrote a PPM');
  const data = bytes.subarray(head[0].length);
  return (px, py) => {
    const at = ((py - y) * width + (px - x)) * 3;
    return [data[at], data[at + 1], data[at + 2]];
  };
}

describe('see-through windows without a compositing manager', () => {
  let desktop, app, main, backdrop, compositor;

  const call = (op, args) => invoke(main, `shell:window.${op}`, args);
  const windowTitled = async (title) => (await app.windows()).find((w) => w.title === title);
  // The card its page draws, in screen coordinates, for the window `at` on the screen.
  const cardOf = async (w, at) => {
    const page = await app.page(w.label);
    const box = await page.evaluate(() => {
      const r = document.querySelector('[data-drawn-part]')?.getBoundingClientRect();
      return r ? { x: r.x, y: r.y, width: r.width, height: r.height } : null;
    });
    assert.ok(box, `${w.label} draws its card`);
    return { ...box, x: box.x + at.x, y: box.y + at.y };
  };
  const within = (card, x, y, margin = 0) =>
    x >= card.x - margin &&
    x < card.x + card.width + margin &&
    y >= card.y - margin &&
    y < card.y + card.height + margin;

  before(async () => {
    mkdirSync(artifactsDir, { recursive: true });
    desktop = await startDesktop({ windowManager: true });
    backdrop = startTool(desktop, 'xbackdrop', ['0', '0', '1920', '1080']);
    await backdrop.waitFor('the backdrop', (l) => l.ready);
    app = await launchApp(desktop, isolatedHome(desktop.scratch, 'user'));
    main = await app.page('main');
    await call('set_ignore_cursor_events', { label: 'hud', value: true });
    for (const w of FLOATING) {
      const page = await app.page(w.label);
      await page.evaluate(
        ([event, payload], label) => window.__vocadra__.emitTo(label, event, payload),
        w.event,
        w.label,
      );
      assert.deepEqual(await call('show', { label: w.label }), { ok: true, value: null });
      await call('set_position', { label: w.label, ...w.at });
    }
  });

  afterEach(async (t) => {
    if (t.passed || !app) return;
    writeFileSync(join(artifactsDir, 'failed-compositing.log'), readLog(app.home));
    await tool(desktop, 'xshot', [join(artifactsDir, 'failed-compositing.png')]).catch(() => {});
  });

  after(async () => {
    compositor?.kill();
    await app?.stop();
    await backdrop?.stop();
    await desktop?.stop();
  });

  test('each window shows its card alone, rounded, in both themes: no black box around it', async () => {
    assert.match(readLog(app.home), /no compositing manager on this desktop/);
    for (const w of FLOATING) {
      // The window's shape is the card, to the pixel.
      const [shown, card] = await waitFor(`${w.label} cut to its card`, async () => {
        const found = await windowTitled(w.title);
        if (!found?.viewable || !found.shape) return null;
        const card = await cardOf(w, found);
        const box = bounds(found.shape);
        const near = (a, b) => Math.abs(a - b) <= 1;
        return near(box.x, card.x - found.x) &&
          near(box.y, card.y - found.y) &&
          near(box.right, card.x + card.width - found.x) &&
          near(box.bottom, card.y + card.height - found.y)
          ? [found, card]
          : null;
      });
      // Clicks still pass through the HUD.
      if (w.label === 'hud') assert.equal(shown.inputRects, 0);
      for (const theme of ['dark', 'light']) {
        await (await app.page(w.label)).evaluate((t) => (document.documentElement.dataset.theme = t), theme);
        await sleep(400);
        await tool(desktop, 'xshot', [
          join(artifactsDir, `no-compositor-${w.label}-${theme}.png`),
          ...[shown.x - 20, shown.y - 20, shown.width + 40, shown.height + 40].map(String),
        ]);
        const pixel = await grab(desktop, shown);
        const dark = [];
        for (let y = shown.y; y < shown.y + shown.height; y++)
          for (let x = shown.x; x < shown.x + shown.width; x++)
            if (!within(card, x, y, 1) && !isBackdrop(pixel(x, y))) dark.push([x, y, pixel(x, y)]);
        assert.deepEqual(
          dark.slice(0, 5),
          [],
          `${w.label} (${theme}): ${dark.length} pixels hide the desktop`,
        );
        // Its corners are round: the card's own corner pixels show the desktop too.
        const right = Math.floor(card.x + card.width) - 1;
        const bottom = Math.floor(card.y + card.height) - 1;
        const top = Math.ceil(card.y);
        const left = Math.ceil(card.x);
        for (const [x, y] of [
          [left, top],
          [right, top],
          [left, bottom],
          [right, bottom],
        ])
          assert.ok(isBackdrop(pixel(x, y)), `${w.label} (${theme}): corner ${x},${y} is ${pixel(x, y)}`);
        const middle = pixel(Math.round(card.x + card.width / 2), Math.round(card.y + card.height / 2));
        assert.ok(!isBackdrop(middle), `${w.label} (${theme}): the card itself is drawn`);
      }
    }
  });

  test('a shown window whose page draws nothing shows nothing', async () => {
    const hud = await app.page('hud');
    await hud.evaluate(() => window.__vocadra__.emitTo('hud', 'pipeline:state', { phase: 'idle' }));
    const shown = await windowTitled('Vocadra HUD');
    assert.ok(shown.viewable);
    await waitFor('the HUD empty', async () => {
      const pixel = await grab(desktop, shown);
      for (let y = shown.y; y < shown.y + shown.height; y += 2)
        for (let x = shown.x; x < shown.x + shown.width; x += 2) if (!isBackdrop(pixel(x, y))) return false;
      return true;
    });
    await hud.evaluate(
      (state) => window.__vocadra__.emitTo('hud', 'pipeline:state', state),
      FLOATING[0].event[1],
    );
    await waitFor('the pill back', async () => {
      const pixel = await grab(desktop, shown);
      return !isBackdrop(
        pixel(shown.x + Math.round(shown.width / 2), shown.y + Math.round(shown.height / 2)),
      );
    });
  });

  test('a compositing manager starting makes them whole and see-through; stopping cuts them again', async () => {
    compositor = spawn('xcompmgr', [], { env: desktop.env, stdio: 'ignore' });
    for (const w of FLOATING)
      await waitFor(`${w.label} whole`, async () => (await windowTitled(w.title)).shape === null);
    await waitFor('the log line', () => /a compositing manager started/.test(readLog(app.home)));
    for (const w of FLOATING) {
      const shown = await windowTitled(w.title);
      // Composed over the desktop: far from the card (and its shadow) the window shows the stripes.
      await waitFor(`${w.label} see-through`, async () => {
        const pixel = await grab(desktop, shown);
        return [
          [shown.x, shown.y],
          [shown.x + shown.width - 1, shown.y + shown.height - 1],
        ].every(([x, y]) => isBackdrop(pixel(x, y)));
      });
      await (await app.page(w.label)).evaluate(() => (document.documentElement.dataset.theme = 'dark'));
      await sleep(300);
      await tool(desktop, 'xshot', [
        join(artifactsDir, `compositor-${w.label}-dark.png`),
        ...[shown.x - 20, shown.y - 20, shown.width + 40, shown.height + 40].map(String),
      ]);
    }

    compositor.kill('SIGTERM');
    compositor = null;
    for (const w of FLOATING)
      await waitFor(`${w.label} cut again`, async () => (await windowTitled(w.title)).shape !== null);
    assert.match(readLog(app.home), /the compositing manager stopped/);
  });
});
