// What pages may ask of the desktop: facts about the app and the OS, start at login, notifications,
// opening links outside, and HTTP to the service's origins only.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import {
  fakeBrowser,
  invoke,
  isolatedHome,
  launchApp,
  sleep,
  startDesktop,
  startLineTool,
  waitFor,
} from './harness.mjs';

let desktop, host, home, app, main, server, origin, openedUrls;
const opened = () => openedUrls().join('\n');
let releaseLast; // lets /stream send its last piece
const closedStreams = [];

function listen(handler) {
  return new Promise((resolve) => {
    const s = createServer(handler);
    s.listen(0, '127.0.0.1', () => resolve(s));
  });
}

before(async () => {
  desktop = await startDesktop();
  host = startLineTool(desktop, 'desktop_host');
  await host.waitFor('the desktop host', (l) => l === 'ready');

  server = await listen((req, res) => {
    const url = new URL(req.url, 'http://x');
    if (url.pathname === '/hello') {
      res.writeHead(200, { 'Content-Type': 'text/plain', 'X-Answer': '42' });
      res.end('hi');
    } else if (url.pathname === '/echo') {
      const parts = [];
      req.on('data', (c) => parts.push(c));
      req.on('end', () => {
        res.writeHead(201, {
          'Content-Type': 'application/octet-stream',
          'X-Method': req.method,
          'X-Auth': req.headers.authorization ?? '',
          'X-Length': req.headers['content-length'] ?? 'none',
        });
        res.end(Buffer.concat(parts));
      });
    } else if (url.pathname === '/stream') {
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      res.write('event: chunk\ndata: {"delta":"one"}\n\n');
      req.on('close', () => closedStreams.push(Date.now()));
      new Promise((r) => (releaseLast = r)).then(() => res.end('event: done\ndata: {}\n\n'));
    } else if (url.pathname === '/truncated') {
      // Announces more than it sends, then hangs up: the page must see a failure, not a short body.
      res.writeHead(200, { 'Content-Type': 'text/plain', 'Content-Length': '100' });
      res.write('only ten b');
      setTimeout(() => res.socket.destroy(), 100);
    } else if (url.pathname === '/never') {
      // Holds the request open without a word until the connection goes.
    } else if (url.pathname === '/missing') {
      res.writeHead(404, { 'Content-Type': 'application/json' });
      res.end('{"code":"not_found","message":"nothing here"}');
    } else if (url.pathname === '/redirect-in') {
      res.writeHead(302, { Location: '/hello' });
      res.end();
    } else if (url.pathname === '/redirect-out') {
      res.writeHead(302, { Location: `http://127.0.0.1:${outsider.address().port}/hello` });
      res.end();
    } else {
      res.writeHead(500);
      res.end();
    }
  });
  origin = `http://127.0.0.1:${server.address().port}`;
  outsider = await listen((req, res) => {
    outsiderHits++;
    res.end('outside');
  });

  home = isolatedHome(desktop.scratch, 'facilities');
  openedUrls = fakeBrowser(desktop.scratch, home);
  app = await launchApp(desktop, home, {
    extraEnv: { VOCADRA_API_ORIGIN: origin, VOCADRA_SITE_ORIGIN: 'http://127.0.0.1:1' },
  });
  main = await app.page('main');
});
let outsider;
let outsiderHits = 0;

after(async () => {
  await app?.stop();
  await host?.stop();
  server?.close();
  outsider?.close();
  await desktop?.stop();
});

test('application and OS facts', async () => {
  const info = await invoke(main, 'shell:app.info');
  assert.equal(info.ok, true);
  assert.equal(info.value.name, 'Vocadra');
  assert.equal(info.value.version, '1.1.1');
  assert.equal(info.value.identifier, 'ru.vocadra.app');
  assert.equal(info.value.apiOrigin, origin);
  assert.equal(info.value.packageManaged, false, 'a build run from its own folder updates itself');
  const os = await invoke(main, 'shell:os.info');
  assert.equal(os.value.type, 'linux');
  assert.equal(os.value.family, 'unix');
  assert.equal(os.value.exeExtension, '');
  assert.equal(os.value.desktopSession, 'x11');
});

test('start at login writes and removes the XDG autostart entry', async () => {
  const entry = join(home, '.config/autostart/ru.vocadra.app.desktop');
  assert.deepEqual(await invoke(main, 'shell:autostart.is_enabled'), { ok: true, value: false });
  assert.equal((await invoke(main, 'shell:autostart.enable')).ok, true);
  assert.match(readFileSync(entry, 'utf8'), /^Exec=\/\S*\/vocadra$/m);
  assert.deepEqual(await invoke(main, 'shell:autostart.is_enabled'), { ok: true, value: true });
  assert.equal((await invoke(main, 'shell:autostart.disable')).ok, true);
  assert.equal(existsSync(entry), false);
  assert.deepEqual(await invoke(main, 'shell:autostart.is_enabled'), { ok: true, value: false });
});

test('a notification reaches the desktop notification service', async () => {
  assert.deepEqual(await invoke(main, 'shell:notification.permission'), { ok: true, value: 'granted' });
  const shown = await invoke(main, 'shell:notification.show', {
    title: 'Созвон обработан',
    body: 'Итоги готовы',
  });
  assert.equal(shown.ok, true, JSON.stringify(shown));
  const line = await host.waitFor('the notification', (l) => l.startsWith('notify '));
  assert.deepEqual(JSON.parse(line.slice(7)), {
    app: 'Vocadra',
    summary: 'Созвон обработан',
    body: 'Итоги готовы',
  });
});

test('the opener opens web, mail and phone links outside and refuses every other address', async () => {
  assert.equal(
    (await invoke(main, 'shell:opener.open_url', { url: 'https://example.test/help?a=1' })).ok,
    true,
  );
  await waitFor('the browser started', () => opened().includes('https://example.test/help?a=1'));
  for (const url of [
    'file:///etc/passwd',
    'javascript:alert(1)',
    'vocadra://auth',
    'ftp://example.test/',
    '/etc/passwd',
  ]) {
    const r = await invoke(main, 'shell:opener.open_url', { url });
    assert.equal(r.ok, false, url);
    assert.match(r.value, /^opener: only http, https, mailto and tel/);
  }
});

test('a link with target _blank or a Ctrl-click opens outside; a plain click does nothing', async () => {
  await main.evaluate(() => {
    for (const [id, href, target] of [
      ['blank', 'https://example.test/blank', '_blank'],
      ['ctrl', 'https://example.test/ctrl', ''],
      ['plain', 'https://example.test/plain', ''],
    ]) {
      const a = document.createElement('a');
      Object.assign(a, { id, href, target, textContent: id });
      a.style.cssText =
        'position:fixed;left:10px;top:' + (10 + 30 * document.querySelectorAll('a').length) + 'px;z-index:99';
      document.body.append(a);
    }
  });
  await main.click('#blank');
  await main.keyboard.down('Control');
  await main.click('#ctrl');
  await main.keyboard.up('Control');
  await main.click('#plain');
  await waitFor('both links opened', () => opened().includes('/ctrl'));
  await sleep(500);
  const lines = opened();
  assert.ok(lines.includes('https://example.test/blank'));
  assert.ok(!lines.includes('/plain'));
  assert.equal(main.url(), 'app://localhost/index.html', 'the page stayed');
});

async function fetchAll(page, args) {
  return page.evaluate(async (a) => {
    const shell = window.__vocadra__;
    try {
      const head = await shell.invoke('shell:http.send', a);
      let body = '';
      for (;;) {
        const piece = await shell.invoke('shell:http.read', { id: head.id });
        if (piece.done) break;
        body += atob(piece.chunk);
      }
      return { ok: true, head, body };
    } catch (error) {
      return { ok: false, error };
    }
  }, args);
}

test('page HTTP reaches the service origin with method, headers and a binary body', async () => {
  const hello = await fetchAll(main, { url: `${origin}/hello` });
  assert.equal(hello.ok, true, JSON.stringify(hello));
  assert.equal(hello.head.status, 200);
  assert.equal(hello.body, 'hi');
  assert.deepEqual(
    hello.head.headers.find(([n]) => n.toLowerCase() === 'x-answer'),
    ['X-Answer', '42'],
  );

  const bytes = Buffer.from([0, 1, 2, 255, 254, 10, 13, 0]);
  const echo = await fetchAll(main, {
    url: `${origin}/echo`,
    method: 'PUT',
    headers: [
      ['Authorization', 'Bearer abc'],
      ['Content-Type', 'application/octet-stream'],
    ],
    body: bytes.toString('base64'),
  });
  assert.equal(echo.head.status, 201);
  assert.deepEqual(Buffer.from(echo.body, 'latin1'), bytes);
  const header = (name) => echo.head.headers.find(([n]) => n.toLowerCase() === name)?.[1];
  assert.equal(header('x-method'), 'PUT');
  assert.equal(header('x-auth'), 'Bearer abc');

  // A POST without a body still says how long its (empty) body is, or some servers wait for one.
  const empty = await fetchAll(main, { url: `${origin}/echo`, method: 'POST' });
  assert.equal(empty.head.headers.find(([n]) => n.toLowerCase() === 'x-length')?.[1], '0');

  const missing = await fetchAll(main, { url: `${origin}/missing` });
  assert.equal(missing.ok, true, 'an error status is an answer');
  assert.equal(missing.head.status, 404);
  assert.match(missing.body, /not_found/);

  const truncated = await fetchAll(main, { url: `${origin}/truncated` });
  assert.equal(truncated.ok, false, 'a body cut short is an error');
  assert.match(truncated.error, /^http: /);

  const redirected = await fetchAll(main, { url: `${origin}/redirect-in` });
  assert.equal(redirected.head.status, 200);
  assert.equal(redirected.head.url, `${origin}/hello`);
});

test('page HTTP refuses other origins and redirects that leave the service', async () => {
  const port = outsider.address().port;
  for (const url of [
    `http://127.0.0.1:${port}/hello`,
    `https://127.0.0.1:${server.address().port}/hello`,
    'http://localhost/',
    'file:///etc/passwd',
  ]) {
    const r = await fetchAll(main, { url });
    assert.equal(r.ok, false, url);
    assert.match(r.error, /outside the service's origins; not sent/);
  }
  const r = await fetchAll(main, { url: `${origin}/redirect-out` });
  assert.equal(r.ok, false);
  assert.match(r.error, /redirect to http:\/\/127\.0\.0\.1:\d+\/hello leaves the service's origins/);
  assert.equal(outsiderHits, 0, 'nothing reached the other server');
});

test('a streamed body reaches the page piece by piece, and a cancel closes the connection', async () => {
  const first = await main.evaluate(async (url) => {
    const shell = window.__vocadra__;
    window.__stream = await shell.invoke('shell:http.send', { url });
    const piece = await shell.invoke('shell:http.read', { id: window.__stream.id });
    return atob(piece.chunk);
  }, `${origin}/stream`);
  assert.equal(
    first,
    'event: chunk\ndata: {"delta":"one"}\n\n',
    'the first piece arrived while the answer was still open',
  );
  releaseLast();
  const rest = await main.evaluate(async () => {
    const shell = window.__vocadra__;
    let body = '';
    for (;;) {
      const piece = await shell.invoke('shell:http.read', { id: window.__stream.id });
      if (piece.done) return body;
      body += atob(piece.chunk);
    }
  });
  assert.equal(rest, 'event: done\ndata: {}\n\n');

  const closedBefore = closedStreams.length;
  const cancelled = await main.evaluate(async (url) => {
    const shell = window.__vocadra__;
    const head = await shell.invoke('shell:http.send', { url });
    await shell.invoke('shell:http.read', { id: head.id });
    const waiting = shell.invoke('shell:http.read', { id: head.id }).then(
      () => 'resolved',
      (e) => e,
    );
    await shell.invoke('shell:http.cancel', { id: head.id });
    return waiting;
  }, `${origin}/stream`);
  assert.equal(cancelled, 'http: request cancelled');
  await waitFor('the server saw the connection close', () => closedStreams.length > closedBefore);
});

// Last: it ends the program.
test('quitting while page requests still wait for their answers ends cleanly', async () => {
  await main.evaluate(async (base) => {
    const shell = window.__vocadra__;
    // One whose body is still coming, with nobody reading it, and more than the connections to the
    // service can carry at once, some never answered, some still queued.
    await shell.invoke('shell:http.send', { url: `${base}/stream` });
    for (let i = 0; i < 8; i++)
      shell.invoke('shell:http.send', { url: `${base}/never?${i}` }).catch(() => {});
  }, origin);
  await sleep(500);
  const ended = await app.stop().catch((error) => error.message);
  assert.deepEqual(ended, { code: 0, signal: null });
});
