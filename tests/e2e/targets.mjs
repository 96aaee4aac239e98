// Real programs a dictation is pasted into, each started once on a test desktop and read back the way its
// own user would see the result: an xterm (the bytes its terminal delivered), a GTK 3 and a Qt 6 editor,
// Chromium with a text area, and a text field in the app's own main window. Every target offers
// focus() (gives it the keyboard, as a click would) and read() (everything it holds so far, as a string).
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';
import { folders, freePort, isolatedHome, sleep, startTool, tool, waitFor } from './harness.mjs';

const gtkField = resolve(fileURLToPath(new URL('../support/gtk_field.py', import.meta.url)));

async function focusX(desktop, id) {
  await tool(desktop, 'xwin', ['focus', String(id)]);
  // The toolkit hears of its focus through the server; give it that round trip.
  await sleep(150);
}

function stopped(proc) {
  return new Promise((r) => (proc.exitCode !== null || proc.signalCode !== null ? r() : proc.on('exit', r)));
}

// A raw-mode reader inside the terminal copies every byte the terminal sends to its program into a file,
// so a paste that arrives as a literal Ctrl+V (0x16), or mangled by the line discipline, shows as such.
const rawReader = `
import os, sys, tty
tty.setraw(0)
out = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_APPEND)
with open(sys.argv[2] + ".tmp", "w") as ready:
    ready.write(os.environ["WINDOWID"])
os.rename(sys.argv[2] + ".tmp", sys.argv[2])
while True:
    chunk = os.read(0, 4096)
    if not chunk:
        break
    os.write(out, chunk)
`;

export async function startXterm(desktop) {
  const bytes = join(desktop.scratch, 'xterm.bytes');
  const ready = join(desktop.scratch, 'xterm.ready');
  writeFileSync(bytes, '');
  const proc = spawn(
    'xterm',
    [
      ...['-fa', 'DejaVu Sans Mono', '-fs', '11', '-geometry', '80x10+60+60', '-title', 'xterm'],
      ...['-e', '/usr/bin/python3', '-c', rawReader, bytes, ready],
    ],
    { env: { ...desktop.env, LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8' }, stdio: 'ignore' },
  );
  const id = await waitFor(
    'the terminal and its reader',
    () => existsSync(ready) && readFileSync(ready, 'utf8'),
  );
  return {
    focus: () => focusX(desktop, id),
    read: () => readFileSync(bytes).toString('utf8'),
    async stop() {
      proc.kill('SIGTERM');
      await stopped(proc);
    },
  };
}

// A tool that prints {"ready": <window>} and then {"text": <all of it>} on every change.
async function startField(desktop, name, command, args) {
  const field = startTool(desktop, command, args);
  const { ready } = await field.waitFor(`${name} focused`, (l) => 'ready' in l);
  return {
    name,
    focus: () => focusX(desktop, ready),
    read: () => field.lines().findLast((l) => 'text' in l)?.text ?? '',
    stop: () => field.stop(),
  };
}

export const startGtk = (desktop) => startField(desktop, 'the GTK 3 editor', '/usr/bin/python3', [gtkField]);
export const startQt = (desktop) => startField(desktop, 'the Qt editor', 'qt_field', []);

// Debian's Chromium on a fresh profile with a page holding one text area, read back over DevTools.
export async function startChromium(desktop) {
  const dir = join(desktop.scratch, 'chromium');
  mkdirSync(dir, { recursive: true });
  const page = join(dir, 'field.html');
  writeFileSync(
    page,
    '<!doctype html><meta charset="utf-8"><title>field</title><textarea id="field" autofocus></textarea>',
  );
  const port = await freePort();
  const proc = spawn(
    'chromium',
    [
      `--user-data-dir=${join(dir, 'profile')}`,
      ...[
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
      ...['--disable-gpu', '--password-store=basic', '--ozone-platform=x11'],
      ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
      '--remote-debugging-address=127.0.0.1',
      `--remote-debugging-port=${port}`,
      '--window-position=700,60',
      '--window-size=600,400',
      `file://${page}`,
    ],
    // A home of its own, so its crash reports and caches stay on the test desktop.
    { env: { ...desktop.env, ...folders(isolatedHome(dir, 'home')) }, stdio: 'ignore' },
  );
  const browser = await waitFor(
    'Chromium on DevTools',
    () => puppeteer.connect({ browserURL: `http://127.0.0.1:${port}`, defaultViewport: null }),
    30000,
  );
  const tab = await waitFor('the text area page', async () =>
    (await browser.pages()).find((p) => p.url().endsWith('/field.html')),
  );
  const window = await waitFor('the Chromium window', async () =>
    (await tool(desktop, 'xwin', ['list', String(proc.pid)]))
      .split('\n')
      .filter(Boolean)
      .map((l) => JSON.parse(l))
      .find((w) => w.viewable && w.title.startsWith('field')),
  );
  return {
    async focus() {
      await focusX(desktop, window.id);
      await tab.evaluate(() => document.getElementById('field').focus());
      await waitFor('the text area focused', () => tab.evaluate(() => document.hasFocus()));
    },
    read: () => tab.evaluate(() => document.getElementById('field').value),
    async stop() {
      await Promise.race([browser.disconnect().catch(() => {}), sleep(3000)]);
      proc.kill('SIGTERM');
      await stopped(proc);
    },
  };
}

// A text area in the app's own main page, reached by the same keys as any other program.
export async function appField(app) {
  const main = await app.page('main');
  await main.evaluate(() => {
    const field = document.createElement('textarea');
    field.id = 'paste-target';
    document.body.append(field);
  });
  return {
    async focus() {
      const windows = await app.windows();
      // The main window is the app's largest (the HUD may be on screen too, while it records).
      const window = windows
        .filter((w) => w.viewable)
        .sort((a, b) => b.width * b.height - a.width * a.height)[0];
      if (!window) throw new Error(`the main window is not on the screen: ${JSON.stringify(windows)}`);
      await app.focusWindow(window.id);
      await main.evaluate(() => document.getElementById('paste-target').focus());
      await waitFor('the field focused', () => main.evaluate(() => document.hasFocus()));
    },
    read: () => main.evaluate(() => document.getElementById('paste-target').value),
    stop: async () => {},
  };
}
