// How the program starts and refuses to start.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { appPath, folders, invoke, isolatedHome, launchApp, startDesktop } from './harness.mjs';

let desktop;
before(async () => (desktop = await startDesktop()));
after(async () => desktop?.stop());

test('without a display the program stops with its start-up error and exit code 1', async () => {
  const env = { ...desktop.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  delete env.QT_QPA_PLATFORM;
  const proc = spawn(appPath, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  proc.stderr.on('data', (c) => (stderr += c));
  const code = await new Promise((r) => proc.on('exit', r));
  assert.equal(code, 1);
  assert.match(stderr, /^error while running Vocadra: no display/m);
});

test('with an unwritable log folder the program still starts and answers', async () => {
  const home = isolatedHome(desktop.scratch, 'no-log');
  // A file where the logs folder should be: even root cannot create the folder.
  writeFileSync(join(home, '.local/share/ru.vocadra.app'), 'not a folder');
  const app = await launchApp(desktop, home);
  try {
    const main = await app.page('main');
    assert.deepEqual(await invoke(main, 'frontend_log', { message: 'nowhere to go' }), {
      ok: true,
      value: null,
    });
    assert.deepEqual(await invoke(main, 'ping'), { ok: true, value: 'pong' });
    assert.equal(app.alive, true);
  } finally {
    await app.stop();
  }
});

// Starts the program once more on `home` and resolves with its exit code and standard error, or with a
// null code when it was still running after `limitMs` (it is then killed).
function startBeside(home, limitMs) {
  return new Promise((resolve) => {
    const proc = spawn(appPath, [], {
      env: { ...desktop.env, ...folders(home) },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let stderr = '';
    proc.stderr.on('data', (c) => (stderr += c));
    const timer = setTimeout(() => proc.kill('SIGKILL'), limitMs);
    proc.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code: signal ? null : code, stderr });
    });
  });
}

test('a second start beside a copy that hangs says so and ends with an error; beside a killed one it runs', async () => {
  const home = isolatedHome(desktop.scratch, 'two-copies');
  const first = await launchApp(desktop, home);
  try {
    // Stopped, the first copy keeps its instance socket and its lock but answers nothing.
    process.kill(first.proc.pid, 'SIGSTOP');
    let second;
    try {
      second = await startBeside(home, 40000);
    } finally {
      process.kill(first.proc.pid, 'SIGCONT');
    }
    assert.equal(second.code, 1, `the second copy ran on the same data folder: ${second.stderr.slice(-500)}`);
    assert.match(second.stderr, /already running with this data folder \(process \d+\)/);
    const main = await first.page('main');
    assert.deepEqual(await invoke(main, 'ping'), { ok: true, value: 'pong' }, 'the first copy carries on');
  } finally {
    await first.stop();
  }

  // A copy that was killed leaves its lock behind, naming a process that is gone: the next start runs.
  const killed = await launchApp(desktop, home);
  killed.proc.kill('SIGKILL');
  await killed.exited;
  const next = await launchApp(desktop, home);
  try {
    assert.deepEqual(await invoke(await next.page('main'), 'ping'), { ok: true, value: 'pong' });
  } finally {
    await next.stop();
  }
});
