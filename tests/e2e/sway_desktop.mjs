// A throw-away Wayland desktop: headless sway with XWayland, a private D-Bus session with an unlocked
// keyring and a PulseAudio server with the virtual devices, all run by a user made for this desktop alone
// (sway refuses to run as root, and a user of its own keeps runs side by side apart). The test itself stays
// root; programs it starts on this desktop through the harness get `spawnAs` and run as that user.
// stop() ends every process of that user, removes its runtime folder and the user, and answers the
// processes that were still left once the desktop's own had ended.
import { execFile, spawn } from 'node:child_process';
import {
  chownSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { firstLine, folders, sleep, waitFor, waitForKeyring } from './harness.mjs';

const run = promisify(execFile);

function chownTree(path, uid, gid) {
  chownSync(path, uid, gid);
  for (const entry of readdirSync(path, { withFileTypes: true }))
    if (entry.isDirectory()) chownTree(join(path, entry.name), uid, gid);
    else chownSync(join(path, entry.name), uid, gid);
}

async function processesOf(uid) {
  const { stdout } = await run('pgrep', ['-u', String(uid)]).catch(() => ({ stdout: '' }));
  return stdout.split('\n').filter(Boolean).map(Number);
}

// `home`: the folder name of the app's home under the desktop's scratch folder; the compositor runs with
// the same folders, so the commands its key bindings run reach the app's running copy.
// `swayConfig`: lines added to sway's configuration (key bindings).
export async function startSwayDesktop({ home = 'user', swayConfig = [] } = {}) {
  if (process.getuid() !== 0)
    throw new Error('the Wayland desktop needs root, to run sway as a user of its own');
  const user = `vocadra-t${Math.random().toString(16).slice(2, 8)}`;
  const scratch = mkdtempSync(join(tmpdir(), 'vocadra-wl-'));
  await run('useradd', [
    '--system',
    '--no-create-home',
    '--home-dir',
    scratch,
    '--shell',
    '/usr/sbin/nologin',
    user,
  ]);
  const uid = Number((await run('id', ['-u', user])).stdout.trim());
  const gid = Number((await run('id', ['-g', user])).stdout.trim());
  const spawnAs = { uid, gid };
  const runtime = join(scratch, 'run');
  mkdirSync(runtime, { mode: 0o700 });
  const homeDir = join(scratch, home);
  const keyringHome = join(scratch, 'keyring-home');
  for (const dir of [...Object.values(folders(homeDir)), ...Object.values(folders(keyringHome))])
    mkdirSync(dir, { recursive: true });
  chownTree(scratch, uid, gid);

  const children = [];
  let pulsePid = 0;
  const base = {
    PATH: '/usr/local/bin:/usr/bin:/bin',
    LANG: 'C.UTF-8',
    XDG_RUNTIME_DIR: runtime,
    ...folders(homeDir),
    ...(process.env.QTWEBENGINE_DISABLE_SANDBOX ? { QTWEBENGINE_DISABLE_SANDBOX: '1' } : {}),
  };
  const desktop = {
    scratch,
    home: homeDir,
    user,
    spawnAs,
    env: base,
    async swaymsg(...args) {
      const { stdout } = await run('swaymsg', args, { env: desktop.env, ...spawnAs });
      return stdout;
    },
    // What another program on this desktop finds on the clipboard (wl-paste, through data-control).
    async clipboard() {
      const { stdout } = await run('wl-paste', ['--no-newline'], { env: desktop.env, ...spawnAs }).catch(
        () => ({ stdout: null }),
      );
      return stdout;
    },
    // Copies `text` as another program does (wl-copy, which serves it from a process of its own that
    // keeps whatever output it was given: none, so that its start can be waited for).
    copy(text) {
      return new Promise((resolveCopy, reject) =>
        spawn('wl-copy', [text], { env: desktop.env, stdio: 'ignore', ...spawnAs }).on('exit', (code) =>
          code === 0 ? resolveCopy() : reject(new Error(`wl-copy exited with ${code}`)),
        ),
      );
    },
    async stop() {
      if (pulsePid) process.kill(pulsePid, 'SIGTERM');
      const ended = (child) =>
        child.exitCode !== null || child.signalCode !== null ? null : new Promise((r) => child.on('exit', r));
      for (const child of children.reverse()) child.kill('SIGTERM');
      await Promise.race([Promise.all(children.map(ended)), sleep(5000)]);
      await waitFor(
        'the sound server gone',
        async () => !(await processesOf(uid)).includes(pulsePid),
        5000,
      ).catch(() => {});
      const left = await processesOf(uid);
      for (const pid of left) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {
          // gone meanwhile
        }
      }
      await waitFor('no process of the test user', async () => (await processesOf(uid)).length === 0, 5000);
      rmSync(runtime, { recursive: true, force: true });
      await run('userdel', [user]).catch(() => {});
      rmSync(scratch, { recursive: true, force: true });
      return left;
    },
  };

  try {
    const bus = spawn(
      'dbus-daemon',
      ['--session', '--nofork', '--print-address=1', `--address=unix:dir=${runtime}`],
      {
        env: base,
        stdio: ['ignore', 'pipe', 'ignore'],
        ...spawnAs,
      },
    );
    children.push(bus);
    base.DBUS_SESSION_BUS_ADDRESS = await firstLine(bus.stdout);

    const keyring = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
      env: { ...base, ...folders(keyringHome) },
      stdio: ['pipe', 'ignore', 'ignore'],
      ...spawnAs,
    });
    children.push(keyring);
    keyring.stdin.end('vocadra-e2e');

    const startPulse = resolve(fileURLToPath(new URL('../session/start-pulse', import.meta.url)));
    const { stdout } = await run(startPulse, [join(runtime, 'pulse')], { env: base, ...spawnAs });
    for (const [, name, value] of stdout.matchAll(/^export (\w+)='([^']*)'$/gm)) base[name] = value;
    pulsePid = Number(base.VOCADRA_PULSE_PID);
    delete base.VOCADRA_PULSE_PID;

    const displayFile = join(runtime, 'xwayland-display');
    const config = join(scratch, 'sway.conf');
    writeFileSync(
      config,
      [
        'output HEADLESS-1 resolution 1920x1080',
        'xwayland enable',
        `exec sh -c 'echo "$DISPLAY" > ${displayFile}'`,
        ...swayConfig,
        '',
      ].join('\n'),
    );
    const sway = spawn('sway', ['-c', config], {
      env: { ...base, WLR_BACKENDS: 'headless', WLR_LIBINPUT_NO_DEVICES: '1', WLR_RENDERER: 'pixman' },
      stdio: ['ignore', 'ignore', 'pipe'],
      ...spawnAs,
    });
    let swayLog = '';
    sway.stderr.on('data', (chunk) => (swayLog = (swayLog + chunk).slice(-20000)));
    children.push(sway);
    await waitFor(
      'sway and its XWayland display',
      () => existsSync(displayFile) && readFileSync(displayFile, 'utf8').trim(),
      20000,
    ).catch((error) => {
      throw new Error(`${error.message}\n--- sway\n${swayLog}`);
    });
    const socket = readdirSync(runtime).find((name) => /^wayland-\d+$/.test(name));
    const swaySocket = readdirSync(runtime).find((name) => name.startsWith('sway-ipc.'));
    Object.assign(base, {
      WAYLAND_DISPLAY: socket,
      DISPLAY: readFileSync(displayFile, 'utf8').trim(),
      XDG_SESSION_TYPE: 'wayland',
      SWAYSOCK: join(runtime, swaySocket),
      // GTK programs on this desktop are Wayland clients, not XWayland ones.
      GDK_BACKEND: 'wayland',
    });
    Object.defineProperty(desktop, 'swayLog', { get: () => swayLog });
    await waitForKeyring(base, spawnAs);
    return desktop;
  } catch (error) {
    await desktop.stop();
    throw error;
  }
}
