// How the program starts and refuses to start.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { appPath, invoke, isolatedHome, launchApp, startDesktop } from './harness.mjs';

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
