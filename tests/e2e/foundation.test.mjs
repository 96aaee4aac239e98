// The app as a user meets it: one process, four windows, the command and event surface, the log, the
// token store and the device hash, all real.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { invoke, isolatedHome, launchApp, readLog, sleep, startDesktop, waitFor } from './harness.mjs';

const LABELS = ['main', 'hud', 'rec', 'suggest'];

describe('foundation', () => {
  let desktop;
  let app;
  let home;

  before(async () => {
    desktop = await startDesktop();
    home = isolatedHome(desktop.scratch, 'user');
    app = await launchApp(desktop, home);
  });

  after(async () => {
    await app?.stop();
    await desktop?.stop();
  });

  test('four pages load with their titles; only the main window is on screen, centred', async () => {
    const titles = {};
    // The main page names its version once the shell has told it.
    await waitFor('the main title', async () => (await (await app.page('main')).title()) === 'Vocadra 1.1.1');
    for (const label of LABELS) titles[label] = await (await app.page(label)).title();
    assert.deepEqual(titles, {
      main: 'Vocadra 1.1.1',
      hud: 'Vocadra HUD',
      rec: 'Vocadra — запись',
      suggest: 'Vocadra — созвон',
    });
    const main = await app.page('main');
    // Nobody is signed in here, so the page ends on the sign-in screen.
    await waitFor('the sign-in screen', () =>
      main.evaluate(() => document.body.innerText.includes('С возвращением')),
    );
    for (const label of LABELS)
      assert.equal(await (await app.page(label)).evaluate(() => window.__vocadra__.label), label);

    const visible = (await app.windows()).filter((w) => w.viewable);
    assert.equal(visible.length, 1, JSON.stringify(visible));
    const [w] = visible;
    assert.equal(w.title, 'Vocadra 1.1.1', 'the window shows the title its page set');
    assert.deepEqual([w.width, w.height, w.minWidth, w.minHeight], [880, 600, 720, 520]);
    assert.deepEqual([w.x, w.y], [(1920 - 880) / 2, (1080 - 600) / 2]);
  });

  test('commands match by exact name and check their arguments', async () => {
    const main = await app.page('main');
    assert.deepEqual(await invoke(main, 'ping'), { ok: true, value: 'pong' });
    const unknown = await invoke(main, 'PING');
    assert.equal(unknown.ok, false);
    assert.match(unknown.value, /PING/);
    const missing = await invoke(main, 'tokens_set', {});
    assert.equal(missing.ok, false);
    assert.match(missing.value, /`value`.*`tokens_set`/);
    const wrongType = await invoke(main, 'frontend_log', { message: 42 });
    assert.equal(wrongType.ok, false);
    assert.match(wrongType.value, /`message`.*`frontend_log`/);
    // Any window may call the backend.
    assert.deepEqual(await invoke(await app.page('suggest'), 'ping'), { ok: true, value: 'pong' });
  });

  test('a page event reaches every window, in order, null payloads included', async () => {
    for (const label of LABELS)
      await (
        await app.page(label)
      ).evaluate(() => {
        window.__seen = [];
        window.__vocadra__.listen('test:ping', (payload, name) => window.__seen.push([name, payload]));
      });
    const hud = await app.page('hud');
    await hud.evaluate(() => {
      for (let i = 0; i < 20; i++) window.__vocadra__.emit('test:ping', { i });
      window.__vocadra__.emit('test:ping', null);
      window.__vocadra__.emit('test:ping');
    });
    const expected = [
      ...Array.from({ length: 20 }, (_, i) => ['test:ping', { i }]),
      ['test:ping', null],
      ['test:ping', null],
    ];
    for (const label of LABELS) {
      const page = await app.page(label);
      const seen = await waitFor(`events in ${label}`, async () => {
        const s = await page.evaluate(() => window.__seen);
        return s.length >= expected.length ? s : null;
      });
      assert.deepEqual(seen, expected, label);
    }

    // emitTo reaches only its target.
    await hud.evaluate(() => window.__vocadra__.emitTo('rec', 'test:ping', 'only rec'));
    const rec = await app.page('rec');
    await waitFor('targeted event', () => rec.evaluate(() => window.__seen.length === 23));
    await sleep(300);
    for (const label of ['main', 'hud', 'suggest'])
      assert.equal(await (await app.page(label)).evaluate(() => window.__seen.length), 22, label);
  });

  test('page storage is shared by all windows, with storage events', async () => {
    const hud = await app.page('hud');
    await hud.evaluate(() => {
      window.__storage = [];
      window.addEventListener('storage', (e) => window.__storage.push([e.key, e.newValue]));
    });
    const main = await app.page('main');
    await main.evaluate(() => localStorage.setItem('vocadra-settings', '{"state":{},"version":0}'));
    assert.equal(
      await hud.evaluate(() => localStorage.getItem('vocadra-settings')),
      '{"state":{},"version":0}',
    );
    const events = await waitFor('storage event in hud', async () => {
      const e = await hud.evaluate(() => window.__storage);
      return e.length ? e : null;
    });
    assert.deepEqual(events, [['vocadra-settings', '{"state":{},"version":0}']]);
  });

  test('frontend_log lines land in the log file after the banner', async () => {
    const main = await app.page('main');
    assert.deepEqual(await invoke(main, 'frontend_log', { message: 'проверка журнала' }), {
      ok: true,
      value: null,
    });
    const lines = readLog(home).trimEnd().split('\n');
    assert.match(lines[0], /^\[\d+\] === Vocadra 1\.1\.1 start ===$/);
    assert.match(lines.at(-1), /^\[\d+\] \[ui\] проверка журнала$/);
    // This desktop has no tray host: the program says so once and runs on.
    assert.equal(lines.filter((l) => l.includes('[tray] no tray host')).length, 1);
    // OpenGL on this X server draws on the processor (Mesa's llvmpipe): the pages take the software path.
    assert.equal(lines.filter((l) => /\[shell\] pages drawn in software: OpenGL here is /.test(l)).length, 1);
  });

  test('get_hw_hash is the salted hash of this machine id', async () => {
    const source = ['/etc/machine-id', '/var/lib/dbus/machine-id'].find((f) => existsSync(f));
    const id = source ? readFileSync(source, 'utf8').trim() : '';
    const expected = id
      ? createHash('sha256')
          .update(id + 'vocadra-device-salt-v1!')
          .digest('hex')
      : 'machine_guid_unavailable';
    const main = await app.page('main');
    assert.deepEqual(await invoke(main, 'get_hw_hash'), { ok: true, value: expected });
  });

  test('pages cannot reach other origins or navigate away', async () => {
    let hits = 0;
    const server = createServer((req, res) => {
      hits++;
      res.setHeader('Access-Control-Allow-Origin', '*');
      res.end('hello');
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    const url = `http://127.0.0.1:${server.address().port}/`;
    try {
      const main = await app.page('main');
      const fetched = await main.evaluate(
        (u) =>
          fetch(u).then(
            () => 'loaded',
            (e) => `blocked: ${e}`,
          ),
        url,
      );
      assert.match(fetched, /^blocked/);
      await main.evaluate((u) => {
        window.location.href = u;
      }, url);
      await sleep(500);
      assert.equal(main.url(), 'app://localhost/index.html');
      assert.equal(hits, 0);
    } finally {
      server.close();
    }
  });

  test('the token pair round-trips and survives a restart', async () => {
    let main = await app.page('main');
    // Signed out: the page has finished restoring the session and will not touch the store again.
    await waitFor('the sign-in screen', () =>
      main.evaluate(() => document.body.innerText.includes('С возвращением')),
    );
    assert.deepEqual(await invoke(main, 'tokens_get'), { ok: true, value: null });
    const pair = JSON.stringify({ accessToken: 'eyJhbGciOi.payload.sig', refreshToken: 'r-токен "q" ✓' });
    assert.deepEqual(await invoke(main, 'tokens_set', { value: pair }), { ok: true, value: null });
    assert.deepEqual(await invoke(main, 'tokens_get'), { ok: true, value: pair });

    // A termination signal (logout, shutdown) is an orderly quit: page storage is written out.
    assert.deepEqual(await app.stop(), { code: 0, signal: null });
    // The restarted page checks the saved session with the service, which accepts exactly this token.
    // Signed-in work asks for more than the session; those answers are "not found", never "unauthorized",
    // or the page would rightly sign out and clear the pair this test reads back.
    const service = createServer((req, res) => {
      const known = req.headers.authorization === 'Bearer eyJhbGciOi.payload.sig';
      const me = req.url === '/v1/auth/me';
      res.writeHead(!known ? 401 : me ? 200 : 404, { 'Content-Type': 'application/json' });
      res.end(
        !known
          ? '{"code":"unauthorized","message":"no"}'
          : me
            ? '{"user":{"email":"a@b.c","emailVerifiedAt":null},"preferences":{}}'
            : '{"code":"not_found","message":"no"}',
      );
    });
    await new Promise((r) => service.listen(0, '127.0.0.1', r));
    try {
      app = await launchApp(desktop, home, {
        extraEnv: { VOCADRA_API_ORIGIN: `http://127.0.0.1:${service.address().port}` },
      });
      main = await app.page('main');
      await waitFor('signed in again', () =>
        main.evaluate(() => document.body.innerText.includes('Добро пожаловать в Vocadra')),
      );
    } finally {
      service.close();
    }
    assert.deepEqual(await invoke(main, 'tokens_get'), { ok: true, value: pair });
    // The web profile is persistent too: page storage written before the restart is still there.
    assert.equal(
      await main.evaluate(() => localStorage.getItem('vocadra-settings')),
      '{"state":{},"version":0}',
    );
    assert.equal(readLog(home).includes('eyJhbGciOi'), false, 'the secret must never reach the log');

    assert.deepEqual(await invoke(main, 'tokens_clear'), { ok: true, value: null });
    assert.deepEqual(await invoke(main, 'tokens_clear'), { ok: true, value: null });
    assert.deepEqual(await invoke(main, 'tokens_get'), { ok: true, value: null });
    // The second start appended a second banner to the same file.
    assert.equal(readLog(home).match(/=== Vocadra 1\.1\.1 start ===/g).length, 2);
  });

  // What the pages do to the HUD during a dictation, checked on the X server rather than in the page.
  test('pages show, size, place and hide another window, let clicks through it and hear its moves', async () => {
    const main = await app.page('main');
    const hud = await app.page('hud');
    // The HUD's X window is the one that is not the main window's.
    const mainId = (await app.windows()).find((w) => w.viewable).id;
    let hudId = null;
    const hudWindow = async () =>
      (await app.windows()).find((w) => (hudId === null ? w.viewable && w.id !== mainId : w.id === hudId));
    const call = async (op, args) => {
      const result = await invoke(main, `shell:window.${op}`, args);
      assert.equal(result.ok, true, `${op}: ${JSON.stringify(result.value)}`);
      return result.value;
    };

    const screen = {
      name: ':99',
      position: { x: 0, y: 0 },
      size: { width: 1920, height: 1080 },
      scaleFactor: 1,
    };
    const primary = await call('primary_monitor');
    assert.deepEqual({ ...primary, name: ':99' }, screen);
    assert.deepEqual(await call('available_monitors'), [primary]);
    assert.deepEqual(await call('current_monitor', { label: 'hud' }), primary);
    assert.equal(await call('scale_factor', { label: 'hud' }), 1);

    await hud.evaluate(() => {
      window.__moves = [];
      window.__vocadra__.listen('window:moved', (payload) => window.__moves.push(payload));
    });
    await main.evaluate(() => {
      window.__moves = [];
      window.__vocadra__.listen('window:moved', (payload) => window.__moves.push(payload));
    });

    await call('set_size', { label: 'hud', width: 460, height: 140 });
    await call('set_ignore_cursor_events', { label: 'hud', value: true });
    await call('show', { label: 'hud' });
    await call('set_position', { label: 'hud', x: 730, y: 892 });
    const shown = await waitFor('the HUD placed on screen', async () => {
      const w = await hudWindow();
      return w?.viewable && w.x === 730 && w.y === 892 ? w : null;
    });
    hudId = shown.id;
    assert.deepEqual([shown.width, shown.height], [460, 140]);
    assert.equal(shown.inputRects, 0, 'clicks pass through the HUD');
    assert.equal(await call('is_visible', { label: 'hud' }), true);
    assert.deepEqual(await call('outer_position', { label: 'hud' }), { x: 730, y: 892 });
    assert.deepEqual(await call('inner_size', { label: 'hud' }), { width: 460, height: 140 });
    const moved = await waitFor('the HUD page hears its move', async () => {
      const moves = await hud.evaluate(() => window.__moves);
      return moves.some((m) => m.x === 730 && m.y === 892) ? moves : null;
    });
    assert.ok(moved.length >= 1);
    assert.deepEqual(await main.evaluate(() => window.__moves), [], 'only the moved window hears of it');

    // Physical pixels equal logical ones at scale 1; clicks are caught again once asked.
    await call('set_position', { label: 'hud', x: 40.4, y: 60.6, unit: 'physical' });
    await call('set_ignore_cursor_events', { label: 'hud', value: false });
    const caught = await waitFor('the HUD moved and catching clicks', async () => {
      const w = await hudWindow();
      return w.x === 40 && w.y === 61 && w.inputRects > 0 ? w : null;
    });
    assert.equal(caught.viewable, true);

    await call('hide', { label: 'hud' });
    await waitFor('the HUD hidden', async () => !(await hudWindow()).viewable);
    assert.equal(await call('is_visible', { label: 'hud' }), false);

    const missing = await invoke(main, 'shell:window.show', { label: 'nowhere' });
    assert.deepEqual(missing, { ok: false, value: "window: no window labelled 'nowhere'" });
    const badUnit = await invoke(main, 'shell:window.set_size', {
      label: 'hud',
      width: 1,
      height: 1,
      unit: 'cm',
    });
    assert.equal(badUnit.ok, false);
    assert.match(badUnit.value, /`unit`/);
  });

  // Hidden where a tray shows the icon to bring it back (tray.test.mjs), minimised where none does
  // (bare_desktop.test.mjs); here no tray and no window manager run, so nothing may take it off the screen.
  test('closing the main window keeps the process running and, with no tray to return from, the window', async () => {
    await app.page('main');
    const [mainWindow] = await waitFor('main window on screen', async () => {
      const visible = (await app.windows()).filter((w) => w.viewable);
      return visible.length ? visible : null;
    });
    await app.closeWindow(mainWindow.id);
    await waitFor('the close handled', () =>
      readLog(app.home).includes('closing the main window minimises it'),
    );
    await sleep(500);
    assert.equal((await app.windows()).find((w) => w.id === mainWindow.id)?.viewable, true);
    assert.equal(app.alive, true);
    assert.deepEqual(await invoke(await app.page('main'), 'ping'), { ok: true, value: 'pong' });
  });
});
