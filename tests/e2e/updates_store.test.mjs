// Signed self-update against a local update feed, and the app-data store files across a restart.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  copyFileSync,
  mkdirSync,
  readFileSync,
  readdirSync,
  readlinkSync,
  statSync,
  writeFileSync,
} from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { appPath, buildDir, invoke, isolatedHome, launchApp, startDesktop, waitFor } from './harness.mjs';

const secretKey = join(buildDir, 'updater-dev/minisign.key');
let desktop, server, origin;
let feed = null; // {manifest, artifact}

// Releases are signed with their version in the trusted comment.
function sign(file, version = '1.2.0') {
  execFileSync(
    'minisign',
    ['-S', '-s', secretKey, '-m', file, '-x', `${file}.minisig`, '-t', `vocadra version:${version}`],
    {
      input: '',
      stdio: ['pipe', 'ignore', 'ignore'],
    },
  );
  return readFileSync(`${file}.minisig`).toString('base64');
}

before(async () => {
  desktop = await startDesktop();
  server = createServer((req, res) => {
    if (req.url === '/v1/updates/linux/latest') {
      if (!feed) {
        res.writeHead(204);
        return res.end();
      }
      res.writeHead(200, { 'Content-Type': 'application/json' });
      return res.end(JSON.stringify(feed.manifest));
    }
    if (req.url === '/files/vocadra-1.2.0' && feed) {
      res.writeHead(200, {
        'Content-Type': 'application/octet-stream',
        'Content-Length': feed.artifact.length,
      });
      return res.end(feed.artifact);
    }
    res.writeHead(404);
    res.end();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  origin = `http://127.0.0.1:${server.address().port}`;
});
after(async () => {
  server?.close();
  await desktop?.stop();
});

// The processes running the program file at `path` (the kernel adds " (deleted)" once it is replaced).
function runningFrom(path) {
  const pids = [];
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (readlinkSync(`/proc/${pid}/exe`) === path) pids.push(Number(pid));
    } catch {
      // gone or not ours
    }
  }
  return pids;
}

test('an update signed with the build key is downloaded with progress, installed and restarted into', async () => {
  const dir = join(desktop.scratch, 'installed');
  mkdirSync(dir);
  const exe = join(dir, 'vocadra');
  copyFileSync(appPath, exe);
  const original = readFileSync(exe);

  // The new build: the same program with bytes of its own appended, so it still runs and is told apart.
  const artifactFile = join(desktop.scratch, 'vocadra-1.2.0');
  const artifact = Buffer.concat([original, Buffer.from('\nnew build 1.2.0\n')]);
  writeFileSync(artifactFile, artifact);
  const signature = sign(artifactFile);
  const manifest = {
    version: '1.2.0',
    notes: 'Исправления',
    pub_date: '2026-12-01T10:00:00Z',
    url: `${origin}/files/vocadra-1.2.0`,
    signature,
  };

  const home = isolatedHome(desktop.scratch, 'updates');
  const app = await launchApp(desktop, home, { executable: exe, extraEnv: { VOCADRA_API_ORIGIN: origin } });
  try {
    const main = await app.page('main');
    assert.deepEqual(
      await invoke(main, 'shell:updater.check'),
      { ok: true, value: null },
      'nothing offered yet',
    );

    // A tampered build is refused and nothing is installed.
    feed = { manifest, artifact: Buffer.concat([artifact.subarray(0, -2), Buffer.from('X\n')]) };
    const offered = await invoke(main, 'shell:updater.check');
    assert.equal(offered.ok, true, JSON.stringify(offered));
    assert.equal(offered.value.version, '1.2.0');
    assert.equal(offered.value.currentVersion, '1.1.1');
    const refused = await invoke(main, 'shell:updater.download_and_install');
    assert.equal(refused.ok, false);
    assert.match(refused.value, /^updater: /);
    assert.deepEqual(readFileSync(exe), original, 'the program file is untouched');

    // The genuine one installs, with progress notices that add up to its length.
    feed = { manifest, artifact };
    assert.equal((await invoke(main, 'shell:updater.check')).ok, true);
    await main.evaluate(() => {
      window.__progress = [];
      window.__vocadra__.listen('updater:progress', (p) => window.__progress.push(p));
    });
    const installed = await invoke(main, 'shell:updater.download_and_install');
    assert.deepEqual(installed, { ok: true, value: null });
    const progress = await waitFor('the finish notice', async () => {
      const p = await main.evaluate(() => window.__progress);
      return p.at(-1)?.event === 'Finished' ? p : null;
    });
    assert.deepEqual(progress[0], { event: 'Started', contentLength: artifact.length });
    assert.equal(
      progress.filter((p) => p.event === 'Progress').reduce((n, p) => n + p.chunkLength, 0),
      artifact.length,
    );
    assert.deepEqual(readFileSync(exe), artifact);
    assert.equal(statSync(exe).mode & 0o777, 0o755);

    // Restart: the old process ends with 0 and the installed program runs in its place.
    // The page goes away with its process, so the call's answer may never arrive; only the effect counts.
    await main.evaluate(() => void window.__vocadra__.invoke('shell:process.restart'));
    const { code } = await app.exited;
    assert.equal(code, 0);
    const [pid] = await waitFor('the new program running', () => {
      const pids = runningFrom(exe);
      return pids.length ? pids : null;
    });
    process.kill(pid, 'SIGTERM');
  } finally {
    await app.stop();
  }
});

test('store files keep saved values across a restart and lose unsaved ones', async () => {
  const home = isolatedHome(desktop.scratch, 'store');
  let app = await launchApp(desktop, home);
  try {
    const main = await app.page('main');
    const store = (op, args = {}) => invoke(main, `shell:store.${op}`, { path: 'reminders.json', ...args });
    assert.equal((await store('load')).ok, true);
    assert.equal((await store('set', { key: 'n1', value: { at: 1797300000000, title: 'Созвон' } })).ok, true);
    assert.equal((await store('set', { key: 'n2', value: null })).ok, true);
    assert.equal((await store('save')).ok, true);
    assert.equal((await store('set', { key: 'unsaved', value: 1 })).ok, true);
    const bad = await invoke(main, 'shell:store.get', { path: '../escape.json', key: 'x' });
    assert.equal(bad.ok, false);
    assert.match(bad.value, /^store: invalid file name/);
  } finally {
    await app.stop();
  }
  const file = join(home, '.local/share/ru.vocadra.app/reminders.json');
  assert.deepEqual(JSON.parse(readFileSync(file, 'utf8')), {
    n1: { at: 1797300000000, title: 'Созвон' },
    n2: null,
  });

  app = await launchApp(desktop, home);
  try {
    const hud = await app.page('hud');
    const store = (op, args = {}) => invoke(hud, `shell:store.${op}`, { path: 'reminders.json', ...args });
    assert.deepEqual(await store('entries'), {
      ok: true,
      value: [
        ['n1', { at: 1797300000000, title: 'Созвон' }],
        ['n2', null],
      ],
    });
    assert.deepEqual(await store('get', { key: 'unsaved' }), {
      ok: true,
      value: { exists: false, value: null },
    });
    assert.deepEqual(await store('get', { key: 'n2' }), { ok: true, value: { exists: true, value: null } });
  } finally {
    await app.stop();
  }
});
