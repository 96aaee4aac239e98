// Starts a throw-away desktop (Xvfb, a private D-Bus session with an unlocked keyring) and the real app in
// it, and connects to the app's pages over the DevTools protocol.
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, readFileSync, existsSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import puppeteer from 'puppeteer-core';

export const buildDir = resolve(process.env.VOCADRA_BUILD ?? 'build/dev');
export const appPath = join(buildDir, 'vocadra');
const run = promisify(execFile);

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(what, check, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    try {
      const value = await check();
      if (value) return value;
    } catch (e) {
      last = e;
    }
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
}

export function firstLine(stream) {
  return new Promise((resolveLine, reject) => {
    let text = '';
    stream.on('data', (chunk) => {
      text += chunk;
      const end = text.indexOf('\n');
      if (end >= 0) resolveLine(text.slice(0, end).trim());
    });
    stream.on('end', () => reject(new Error('stream closed before a line arrived')));
  });
}

export async function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
    server.on('error', reject);
  });
}

function folders(home) {
  return {
    HOME: home,
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_CACHE_HOME: join(home, '.cache'),
  };
}

export function isolatedHome(scratch, name) {
  const home = join(scratch, name);
  for (const dir of Object.values(folders(home))) mkdirSync(dir, { recursive: true });
  return home;
}

// A private PulseAudio server with a virtual microphone and speakers (see tests/session/start-pulse).
async function startPulse(dir) {
  const script = resolve(fileURLToPath(new URL('../session/start-pulse', import.meta.url)));
  const { stdout } = await run(script, [dir]);
  const env = {};
  for (const [, name, value] of stdout.matchAll(/^export (\w+)='([^']*)'$/gm)) env[name] = value;
  return env;
}

// Until the Secret Service keyring owns its name on the session bus of `env`.
export function waitForKeyring(env, spawnAs = {}) {
  return waitFor('the keyring on the session bus', async () => {
    const { stdout } = await run(
      'dbus-send',
      [
        '--session',
        '--print-reply',
        '--dest=org.freedesktop.DBus',
        '/org/freedesktop/DBus',
        'org.freedesktop.DBus.NameHasOwner',
        'string:org.freedesktop.secrets',
      ],
      { env, ...spawnAs },
    );
    return stdout.includes('boolean true');
  });
}

// The desktops below run everything as the test's own user; a desktop with `spawnAs` ({uid, gid}: see
// sway_desktop.mjs) has its programs, the app among them, run as that user.

// Xvfb with the extensions later tests need, a session bus and an unlocked Secret Service keyring, and
// a PulseAudio server with virtual devices.
// `windowManager`: run openbox on the display, for what only a window manager does (moving a window by
// dragging it). Without it windows sit where the program puts them, which most tests rely on.
export async function startDesktop({ windowManager = false } = {}) {
  const scratch = mkdtempSync(join(tmpdir(), 'vocadra-e2e-'));
  const runtime = join(scratch, 'run');
  mkdirSync(runtime, { mode: 0o700 });
  const children = [];

  const xvfb = spawn(
    'Xvfb',
    [
      '-displayfd',
      '3',
      '-screen',
      '0',
      '1920x1080x24',
      '-nolisten',
      'tcp',
      '+extension',
      'RECORD',
      '+extension',
      'XTEST',
    ],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] },
  );
  children.push(xvfb);
  const display = `:${await firstLine(xvfb.stdio[3])}`;

  const keyringHome = isolatedHome(scratch, 'keyring-home');
  const bus = spawn(
    'dbus-daemon',
    ['--session', '--nofork', '--print-address=1', `--address=unix:dir=${runtime}`],
    {
      stdio: ['ignore', 'pipe', 'ignore'],
    },
  );
  children.push(bus);
  const busAddress = await firstLine(bus.stdout);

  const env = {
    ...process.env,
    DISPLAY: display,
    DBUS_SESSION_BUS_ADDRESS: busAddress,
    XDG_RUNTIME_DIR: runtime,
    // An X11 session, even when the tests are started from a Wayland desktop.
    WAYLAND_DISPLAY: '',
    XDG_SESSION_TYPE: 'x11',
  };
  // In the foreground, so it ends with the desktop; ready once it owns the Secret Service name.
  const keyring = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
    env: { ...env, ...folders(keyringHome) },
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  children.push(keyring);
  keyring.stdin.end('vocadra-e2e');
  await waitForKeyring(env);

  if (windowManager) {
    const wm = spawn('openbox', ['--sm-disable'], { env, stdio: 'ignore' });
    children.push(wm);
    await waitFor('the window manager', async () => {
      const { stdout } = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env }).catch(() => ({
        stdout: '',
      }));
      return stdout.includes('window id');
    });
  }

  const pulse = await startPulse(join(runtime, 'pulse'));
  let pulsePid = Number(pulse.VOCADRA_PULSE_PID);
  delete pulse.VOCADRA_PULSE_PID;
  Object.assign(env, pulse);

  return {
    scratch,
    display,
    env,
    // Takes the X server away, as a crashed or ended desktop session does.
    stopDisplay() {
      xvfb.kill('SIGKILL');
    },
    // Takes the session bus away, as an ended desktop session does.
    stopBus() {
      bus.kill('SIGKILL');
    },
    // The sound server killed and started again with the same devices, as after a crash of it.
    async restartPulse() {
      process.kill(pulsePid, 'SIGKILL');
      await waitFor('the sound server gone', () => {
        try {
          process.kill(pulsePid, 0);
          return false;
        } catch {
          return true;
        }
      });
      const again = await startPulse(join(runtime, 'pulse'));
      pulsePid = Number(again.VOCADRA_PULSE_PID);
    },
    // Runs pactl against the desktop's sound server; resolves with its output.
    async pactl(...args) {
      const { stdout } = await run('pactl', args, { env });
      return stdout.trim();
    },
    async stop() {
      try {
        process.kill(pulsePid, 'SIGTERM');
      } catch {
        // already gone
      }
      for (const child of children.reverse()) child.kill('SIGTERM');
      await sleep(200);
      rmSync(scratch, { recursive: true, force: true });
    },
  };
}

export function logFile(home) {
  return join(home, '.local/share/ru.vocadra.app/logs/vocadra.log');
}

export function readLog(home) {
  return existsSync(logFile(home)) ? readFileSync(logFile(home), 'utf8') : '';
}

// Launches the app in `home` and waits until all four pages have their bridge.
export async function launchApp(
  desktop,
  home,
  { extraEnv = {}, onSpawn, args = [], executable = appPath } = {},
) {
  const port = await freePort();
  const startedAt = Date.now();
  let stderr = '';
  const proc = spawn(executable, args, {
    env: { ...desktop.env, ...folders(home), QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`, ...extraEnv },
    stdio: ['ignore', 'ignore', 'pipe'],
    ...desktop.spawnAs,
  });
  proc.stderr.on('data', (chunk) => (stderr += chunk));
  onSpawn?.(proc, startedAt);
  const exited = new Promise((r) => proc.on('exit', (code, signal) => r({ code, signal })));
  let alive = true;
  exited.then(() => (alive = false));

  const browser = await waitFor(`DevTools on port ${port}`, async () => {
    if (!alive) throw new Error(`the app exited: ${stderr.slice(-2000)}`);
    return puppeteer.connect({ browserURL: `http://127.0.0.1:${port}`, defaultViewport: null });
  });

  const app = {
    proc,
    browser,
    home,
    port,
    startedAt,
    exited,
    get alive() {
      return alive;
    },
    get stderr() {
      return stderr;
    },
    async page(label) {
      const file = label === 'main' ? 'index.html' : `${label}.html`;
      return waitFor(`page ${label}`, async () => {
        const pages = await browser.pages();
        const page = pages.find((p) => p.url() === `app://localhost/${file}`);
        if (!page) return null;
        const ready = await page.evaluate(() => typeof window.__vocadra__?.invoke === 'function');
        return ready ? page : null;
      });
    },
    // The app's top-level X windows, as a window manager sees them.
    async windows() {
      const { stdout } = await run(join(buildDir, 'xwin'), ['list', String(proc.pid)], {
        env: desktop.env,
        ...desktop.spawnAs,
      });
      return stdout
        .trim()
        .split('\n')
        .filter(Boolean)
        .map((line) => JSON.parse(line));
    },
    async closeWindow(id) {
      await run(join(buildDir, 'xwin'), ['close', String(id)], { env: desktop.env });
    },
    async focusWindow(id) {
      await run(join(buildDir, 'xwin'), ['focus', String(id)], { env: desktop.env });
    },
    // As a click on the window's task-bar button: the window manager brings it up, minimised or not.
    async activateWindow(id) {
      await run(join(buildDir, 'xwin'), ['activate', String(id)], { env: desktop.env });
    },
    async stop() {
      // A DevTools connection busy with a page that is going away can keep disconnect() from ever
      // settling; the program must be told to quit all the same.
      await Promise.race([browser.disconnect().catch(() => {}), sleep(3000)]);
      if (alive) proc.kill('SIGTERM');
      // A program that ignores a termination signal is a fault of its own, not a test that hangs.
      const ended = await Promise.race([exited, sleep(15000).then(() => null)]);
      if (ended) return ended;
      proc.kill('SIGKILL');
      await exited;
      throw new Error('the app did not quit within 15 s of SIGTERM');
    },
  };
  return app;
}

// Per 100 ms of one channel of a 16-bit PCM WAV: the amplitude (0..1) of the tone at `hz` (Goertzel).
export function toneAmplitudes(wav, channel, hz) {
  const channels = wav.readUInt16LE(22);
  const rate = wav.readUInt32LE(24);
  const data = wav.subarray(44);
  const frames = data.length / (2 * channels);
  const size = rate / 10;
  const k = 2 * Math.cos((2 * Math.PI * hz) / rate);
  const out = [];
  for (let start = 0; start + size <= frames; start += size) {
    let s1 = 0;
    let s2 = 0;
    for (let i = start; i < start + size; i++) {
      const s0 = data.readInt16LE((i * channels + channel) * 2) / 32768 + k * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    out.push((2 * Math.sqrt(Math.max(0, s1 * s1 + s2 * s2 - k * s1 * s2))) / size);
  }
  return out;
}

// A mono 16-bit WAV file of a sine tone at about -6 dB.
export function toneWav(path, hz, seconds, rate = 44100) {
  writeFileSync(path, toneWavBytes(hz, seconds, rate));
  return path;
}

// The bytes of such a file.
export function toneWavBytes(hz, seconds, rate = 44100) {
  const frames = Math.round(seconds * rate);
  const wav = Buffer.alloc(44 + frames * 2);
  wav.write('RIFF', 0);
  wav.writeUInt32LE(36 + frames * 2, 4);
  wav.write('WAVEfmt ', 8);
  wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(1, 20);
  wav.writeUInt16LE(1, 22);
  wav.writeUInt32LE(rate, 24);
  wav.writeUInt32LE(rate * 2, 28);
  wav.writeUInt16LE(2, 32);
  wav.writeUInt16LE(16, 34);
  wav.write('data', 36);
  wav.writeUInt32LE(frames * 2, 40);
  for (let i = 0; i < frames; i++)
    wav.writeInt16LE(Math.round(16000 * Math.sin((2 * Math.PI * hz * i) / rate)), 44 + i * 2);
  return wav;
}

// Plays a WAV file on a PulseAudio sink of the desktop ("mic_feed" is heard by the virtual microphone,
// "speakers" is the default sink) and resolves when it has been played.
// Spoken English as a WAV file (espeak-ng), for what a microphone or the speakers should hear.
export function speak(file, text, voice = 'en-us') {
  return new Promise((resolve, reject) =>
    spawn('espeak-ng', ['-v', voice, '-s', '150', '-w', file, text], { stdio: 'ignore' })
      .on('error', reject)
      .on('exit', (code) =>
        code === 0 ? resolve(file) : reject(new Error(`espeak-ng exited with ${code}`)),
      ),
  );
}

export function play(desktop, file, device) {
  return new Promise((resolvePlay, reject) => {
    const p = spawn('paplay', [`--device=${device}`, file], {
      env: desktop.env,
      stdio: 'ignore',
      ...desktop.spawnAs,
    });
    p.on('exit', (code) => (code === 0 ? resolvePlay() : reject(new Error(`paplay exited with ${code}`))));
  });
}

// Runs one of the X test tools (xkey, xtarget, xwin) on the desktop and returns its output.
export async function tool(desktop, name, args) {
  const { stdout } = await run(join(buildDir, name), args, { env: desktop.env });
  return stdout;
}

// Starts a long-running X test tool (or, given an absolute path, another program that prints JSON lines)
// and collects its output lines.
export function startTool(desktop, name, args = []) {
  const proc = spawn(resolve(buildDir, name), args, {
    env: desktop.env,
    stdio: ['pipe', 'pipe', 'inherit'],
    ...desktop.spawnAs,
  });
  let output = '';
  proc.stdout.on('data', (chunk) => (output += chunk));
  return {
    proc,
    get output() {
      return output;
    },
    lines: () =>
      output
        .split('\n')
        .filter(Boolean)
        .map((l) => JSON.parse(l)),
    waitFor: (what, predicate) =>
      waitFor(what, () =>
        output
          .split('\n')
          .filter(Boolean)
          .map((l) => JSON.parse(l))
          .find(predicate),
      ),
    stop() {
      proc.kill('SIGTERM');
      return new Promise((r) => (proc.exitCode !== null ? r() : proc.on('exit', r)));
    },
  };
}

// Runs a command from a page and returns {ok, value} instead of throwing.
export function invoke(page, command, args) {
  return page.evaluate(
    (c, a) =>
      window.__vocadra__.invoke(c, a).then(
        (value) => ({ ok: true, value }),
        (error) => ({ ok: false, value: error }),
      ),
    command,
    args,
  );
}

// Starts a test tool that speaks in plain text lines: commands on stdin, answers and events on stdout.
export function startLineTool(desktop, name, args = []) {
  const proc = spawn(join(buildDir, name), args, {
    env: desktop.env,
    stdio: ['pipe', 'pipe', 'inherit'],
    ...desktop.spawnAs,
  });
  let output = '';
  proc.stdout.on('data', (chunk) => (output += chunk));
  const lines = () => output.split('\n').filter(Boolean);
  return {
    proc,
    lines,
    waitFor: (what, predicate) => waitFor(what, () => lines().find(predicate)),
    // Sends a command and resolves with the text after `prefix` on the first new line that starts with it.
    async ask(command, prefix = command.split(' ')[0]) {
      const seen = lines().length;
      proc.stdin.write(command + '\n');
      const line = await waitFor(`"${command}" answered`, () =>
        lines()
          .slice(seen)
          .find((l) => l === prefix || l.startsWith(prefix + ' ') || l.startsWith('error ')),
      );
      if (line.startsWith('error ')) throw new Error(`${command}: ${line}`);
      return line.slice(prefix.length + 1);
    },
    stop() {
      proc.kill('SIGTERM');
      return new Promise((r) => (proc.exitCode !== null ? r() : proc.on('exit', r)));
    },
  };
}

// Runs the program once more, as a user starting it again would, and resolves with its exit code.
export function startAgain(desktop, home, args = [], executable = appPath) {
  return new Promise((resolveRun) => {
    const proc = spawn(executable, args, { env: { ...desktop.env, ...folders(home) }, stdio: 'ignore' });
    proc.on('exit', (code) => resolveRun(code));
  });
}

export { folders };

// Starts the reference service on a free loopback port with its own data folder; resolves once it
// listens. `args` are extra options (for example ['--access-ttl', '3']).
export async function startService(scratch, name, args = []) {
  const data = join(scratch, name);
  mkdirSync(data, { recursive: true });
  const proc = spawn(
    join(buildDir, 'vocadra-service'),
    ['--data', data, '--listen', '127.0.0.1:0', '--engine', 'scripted', '--test-mode', ...args],
    { stdio: ['ignore', 'pipe', 'pipe'] },
  );
  let log = '';
  proc.stderr.on('data', (chunk) => (log += chunk));
  const line = await firstLine(proc.stdout);
  const match = /^listening on (http:\/\/[\d.]+:\d+)$/.exec(line.trim());
  if (!match) throw new Error(`the service did not start: ${line} ${log.slice(-1000)}`);
  const origin = match[1];
  const api = async (method, path, body, token) => {
    const res = await fetch(origin + path, {
      method,
      headers: {
        ...(body ? { 'Content-Type': 'application/json' } : {}),
        ...(token ? { Authorization: `Bearer ${token}` } : {}),
      },
      body: body ? JSON.stringify(body) : undefined,
      redirect: 'manual',
    });
    const text = await res.text();
    let json = null;
    try {
      json = JSON.parse(text);
    } catch {
      // not JSON
    }
    return { status: res.status, json, text, headers: res.headers };
  };
  return {
    origin,
    api,
    pid: proc.pid,
    get log() {
      return log;
    },
    async stop() {
      proc.kill('SIGTERM');
      await new Promise((r) => (proc.exitCode !== null ? r() : proc.on('exit', r)));
    },
  };
}

// Makes a stand-in the user's default web browser in `home` (a desktop entry and the scheme defaults,
// as the desktop's settings would write them); returns the addresses it was asked to open so far.
export function fakeBrowser(scratch, home) {
  const opened = join(scratch, `opened-${Date.now()}.txt`);
  const script = join(scratch, `browser-${Date.now()}.sh`);
  writeFileSync(script, `#!/bin/sh\necho "$1" >> '${opened}'\n`, { mode: 0o755 });
  mkdirSync(join(home, '.local/share/applications'), { recursive: true });
  writeFileSync(
    join(home, '.local/share/applications/test-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Browser\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`,
  );
  writeFileSync(
    join(home, '.config/mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=test-browser.desktop\nx-scheme-handler/https=test-browser.desktop\n',
  );
  return () => (existsSync(opened) ? readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []);
}

export const artifactsDir = join(buildDir, 'e2e-artifacts');

// Screenshots of a page in both themes, for a person to look at.
export async function shots(page, name) {
  for (const theme of ['dark', 'light']) {
    await page.evaluate((t) => (document.documentElement.dataset.theme = t), theme);
    await sleep(300);
    await page.screenshot({ path: join(artifactsDir, `${name}-${theme}.png`) });
  }
}

// Signs the running app in against `service` with a fresh account, as a finished sign-in leaves it, and
// resolves with the reloaded main page once it has registered the hotkey a signed-in page registers.
// `settings`, when given, becomes the stored settings record first.
export async function signInApp(app, service, email, settings) {
  let main = await app.page('main');
  // The page's own check of the stored session must be over first: its refusal would otherwise clear
  // the session handed over below.
  await waitFor('the sign-in screen', () => main.evaluate(() => !!document.querySelector('.signin')), 60000);
  const made = await service.api('POST', '/v1/auth/register', {
    email,
    password: 'correct horse 1',
    hwHash: 'e2e',
  });
  if (!made.json?.accessToken) throw new Error(`registration refused: ${made.text}`);
  const pair = { accessToken: made.json.accessToken, refreshToken: made.json.refreshToken };
  const stored = await invoke(main, 'tokens_set', { value: JSON.stringify(pair) });
  if (!stored.ok) throw new Error(`tokens_set failed: ${stored.value}`);
  if (settings) {
    await main.evaluate(
      (state) => localStorage.setItem('vocadra-settings', JSON.stringify({ state, version: 0 })),
      settings,
    );
  }
  const registrations = () => readLog(app.home).split('[hotkey] register slot=0').length;
  const before = registrations();
  await main.reload();
  main = await app.page('main');
  try {
    // The first start of a fresh build can be slow to load its pages.
    await waitFor('the hotkey registered after sign-in', () => registrations() > before, 60000);
  } catch (error) {
    const screen = await main.evaluate(() => document.body.innerText).catch(() => '?');
    throw new Error(`${error.message}\n--- log\n${readLog(app.home).slice(-3000)}\n--- page\n${screen}`, {
      cause: error,
    });
  }
  return main;
}
