// A page whose process dies, as a crash in the page's engine does: the window gets its page back (signed
// in from the keyring, answering commands, hearing events once) and keeps showing or hiding what it did;
// answers meant for the dead page never reach the one after it; a page that dies after every load is
// given up on until a second start asks for the window.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import {
  artifactsDir,
  invoke,
  isolatedHome,
  launchApp,
  readLog,
  signInApp,
  sleep,
  startAgain,
  startDesktop,
  startLineTool,
  startService,
  waitFor,
} from './harness.mjs';

// The fields of /proc/<pid>/stat after the process name ("state ppid ... utime stime ..."); none for a
// process that is gone. The name may hold spaces, so the fields start after its closing bracket.
function statFields(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  } catch {
    return null;
  }
}
const cpuTicks = (pid) => {
  const fields = statFields(pid);
  return fields ? Number(fields[11]) + Number(fields[12]) : 0;
};

// The page engine's renderer processes that belong to the app, by pid.
function rendererPids(appPid) {
  const parentOf = (pid) => Number(statFields(pid)?.[1] ?? 0);
  const ours = (pid) => {
    for (let p = pid, hops = 0; p > 1 && hops < 10; p = parentOf(p), hops++) if (p === appPid) return true;
    return false;
  };
  const pids = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let cmdline;
    try {
      cmdline = readFileSync(`/proc/${entry}/cmdline`, 'utf8');
    } catch {
      continue;
    }
    // The engine rewrites its processes' titles, so the arguments may be joined by spaces.
    if (/(^|[\s\0])--type=renderer([\s\0]|$)/.test(cmdline) && ours(Number(entry))) pids.push(Number(entry));
  }
  return pids.sort((a, b) => a - b);
}

describe('a page whose process dies', () => {
  let desktop, panel, service, home, app, held;
  const EMAIL = 'crash@example.com';

  // The page of a window once it answers again, fully loaded. A page whose process is dead never answers
  // a script (the call just waits), so every look is bounded.
  async function answeringPage(label, timeoutMs = 30000) {
    const address = `app://localhost/${label === 'main' ? 'index' : label}.html`;
    return waitFor(
      `the ${label} page answering`,
      async () => {
        const page = (await app.browser.pages()).find((p) => p.url() === address);
        if (!page) return null;
        const ready = await Promise.race([
          page.evaluate(
            () => typeof window.__vocadra__?.invoke === 'function' && document.readyState === 'complete',
          ),
          sleep(2000).then(() => false),
        ]);
        return ready ? page : null;
      },
      timeoutMs,
    );
  }

  // The renderer process of a window's page: the one that spends the CPU while that page spins.
  async function rendererOf(label) {
    const page = await answeringPage(label);
    const pids = rendererPids(app.proc.pid);
    const before = new Map(pids.map((pid) => [pid, cpuTicks(pid)]));
    await page.evaluate(() => {
      for (const end = Date.now() + 1000; Date.now() < end;);
    });
    const [busiest, next] = pids
      .map((pid) => ({ pid, ticks: cpuTicks(pid) - before.get(pid) }))
      .sort((a, b) => b.ticks - a.ticks);
    assert.ok(busiest.ticks > 2 * (next?.ticks ?? 0) + 10, `no renderer stands out: ${JSON.stringify(pids)}`);
    return busiest.pid;
  }

  // Crashes the page's renderer as a fault in its engine would: a segmentation fault, the process gone.
  let lastCrash = 0;
  async function crash(label) {
    const pid = await rendererOf(label);
    process.kill(pid, 'SIGSEGV');
    await waitFor(`renderer ${pid} gone`, () => !rendererPids(app.proc.pid).includes(pid));
    lastCrash = Date.now();
  }

  const endings = (label) =>
    readLog(home)
      .split('\n')
      .filter((line) => line.includes(`[window] the page of "${label}" `));

  // The main window by the X window it had at start: its title follows its page, which may be down.
  let mainId;
  const mainWindow = async () => (await app.windows()).find((w) => w.id === mainId);
  // The floating windows have no place on the desktop until first shown; either way none is on screen.
  const floatingOnScreen = async () => (await app.windows()).filter((w) => w.id !== mainId && w.viewable);

  // A page loaded again and signed in from the stored tokens: the frame's sections are on screen and
  // the hotkey a signed-in page registers has been registered once more.
  async function signedInMainPage(registrationsBefore) {
    const main = await answeringPage('main');
    await waitFor('the signed-in frame', () =>
      main.evaluate(
        () => !!document.querySelector('[aria-current=page]') && !document.querySelector('.signin'),
      ),
    );
    await waitFor('the hotkey registered by the new page', () => registrations() > registrationsBefore);
    return main;
  }
  const registrations = () => readLog(home).split('[hotkey] register slot=0').length - 1;

  before(async () => {
    mkdirSync(artifactsDir, { recursive: true });
    desktop = await startDesktop();
    // A panel with a tray, where a closed main window is hidden to come back from.
    panel = startLineTool(desktop, 'desktop_host');
    await panel.waitFor('the desktop host', (l) => l === 'ready');
    service = await startService(desktop.scratch, 'service');
    // The site's origin is a server of the test's own, whose answers wait until the test lets them go.
    held = await heldServer();
    home = isolatedHome(desktop.scratch, 'crash');
    app = await launchApp(desktop, home, {
      extraEnv: { VOCADRA_API_ORIGIN: service.origin, VOCADRA_SITE_ORIGIN: held.origin },
    });
    await signInApp(app, service, EMAIL, { hasOnboarded: true });
    mainId = (await app.windows()).find((w) => w.title === 'Vocadra 1.1.1')?.id;
    assert.ok(mainId, 'the main window is on the desktop');
  });

  afterEach(async (t) => {
    if (t.passed) return;
    const main = await answeringPage('main', 5000).catch(() => null);
    await main
      ?.screenshot({ path: join(artifactsDir, `page-crash-${t.name.slice(0, 40).replace(/\W+/g, '-')}.png`) })
      .catch(() => {});
  });

  after(async () => {
    await app?.stop();
    await panel?.stop();
    await held?.close();
    await service?.stop();
    await desktop?.stop();
  });

  test('the main page comes back signed in, answers commands and hears events once', async () => {
    const registrationsBefore = registrations();
    assert.equal((await mainWindow())?.viewable, true);

    await crash('main');
    const main = await signedInMainPage(registrationsBefore);
    const [line] = endings('main');
    assert.match(line, /\[window\] the page of "main" crashed \(exit code 11\); loading it again$/);
    assert.deepEqual(await invoke(main, 'ping'), { ok: true, value: 'pong' });
    const tokens = await invoke(main, 'tokens_get');
    assert.equal(tokens.ok, true);
    assert.ok(JSON.parse(tokens.value).accessToken, 'the tokens are still in the keyring');
    assert.equal((await mainWindow())?.viewable, true, 'the window is still on screen');
    assert.equal(await main.evaluate(() => document.visibilityState), 'visible');
    await waitFor('the title the new page sets', async () => (await mainWindow())?.title === 'Vocadra 1.1.1');

    // Its own listeners, registered anew by the new page: a tray-style event from another window switches
    // the section.
    const hud = await answeringPage('hud');
    await hud.evaluate(() => window.__vocadra__.emit('navigate', 'notes'));
    await waitFor('the notes section', () =>
      main.evaluate(() => document.querySelector('[aria-current=page]')?.textContent === 'Заметки'),
    );
    // An event from another window and one from the backend each arrive once.
    await main.evaluate(() => {
      window.__heard = [];
      window.__vocadra__.listen('test:after-crash', (payload) => window.__heard.push(payload));
      window.__vocadra__.listen('deep-link-received', (payload) => window.__heard.push(payload));
    });
    await hud.evaluate(() => window.__vocadra__.emit('test:after-crash', 'from hud'));
    assert.equal(await startAgain(desktop, home, ['vocadra://after-crash']), 0);
    await waitFor('both events', async () => (await main.evaluate(() => window.__heard.length)) >= 2);
    await sleep(500);
    assert.deepEqual((await main.evaluate(() => window.__heard)).sort(), [
      'from hud',
      'vocadra://after-crash',
    ]);
    assert.equal(endings('main').length, 1, 'one crash, one line');
  });

  test('a hidden window stays hidden while its page is loaded again', async () => {
    assert.deepEqual(await floatingOnScreen(), []);
    const before = endings('hud').length;
    await crash('hud');
    const hud = await answeringPage('hud');
    assert.deepEqual(await invoke(hud, 'ping'), { ok: true, value: 'pong' });
    assert.equal(await hud.title(), 'Vocadra HUD');
    assert.match(endings('hud')[before], /the page of "hud" crashed \(exit code 11\); loading it again$/);
    // Long enough for anything the new page or the shell does at load to have shown it.
    await sleep(1500);
    assert.deepEqual(await floatingOnScreen(), [], 'the HUD is not on screen');
    assert.equal((await mainWindow())?.viewable, true, 'the main window is unaffected');
  });

  test('answers to calls of the page that died never reach the page loaded after it', async () => {
    let main = await answeringPage('main');
    const count = 60;
    // Requests of the page before its crash, held by the server...
    await main.evaluate(
      (origin, n) => {
        for (let i = 0; i < n; i++)
          window.__vocadra__.invoke('shell:http.send', { url: `${origin}/hold/old-${i}` }).catch(() => {});
      },
      held.origin,
      count,
    );
    await waitFor('the first requests held', () => held.waiting() > 0);
    const registrationsBefore = registrations();
    const before = endings('main').length;
    await crash('main');
    await waitFor('the crash', () => endings('main').length > before);
    main = await signedInMainPage(registrationsBefore);
    // ...and as many of the new page, sent after them; then the server answers everything in order.
    await main.evaluate(
      (origin, n) => {
        window.__answers = [];
        for (let i = 0; i < n; i++)
          window.__vocadra__
            .invoke('shell:http.send', { url: `${origin}/hold/new-${i}` })
            .then((head) => window.__answers.push([i, head.headers.find(([name]) => name === 'x-tag')?.[1]]))
            .catch((error) => window.__answers.push([i, String(error)]));
      },
      held.origin,
      count,
    );
    held.release();
    await waitFor('every answer', async () => (await main.evaluate(() => window.__answers.length)) === count);
    await waitFor('the old requests answered too', () => held.answered() === 2 * count);
    await sleep(500);
    const answers = await main.evaluate(() => window.__answers);
    const wrong = answers.filter(([i, tag]) => tag !== `new-${i}`);
    assert.deepEqual(wrong, [], 'each call got the answer to its own request');
  });

  test('a page that dies after every load is given up on until a second start asks for it', async () => {
    // Hidden first, as a user who closed the window to the tray leaves it.
    await app.closeWindow(mainId);
    await waitFor('main hidden', async () => (await mainWindow())?.viewable === false);

    // Crashes of earlier tests no longer count once the page has outlived the time it must live.
    await sleep(Math.max(0, lastCrash + 11000 - Date.now()));
    const before = endings('main').length;
    // Each crash comes as soon as the new page has loaded, well inside the time a page must live.
    for (let round = 1; round <= 4; round++) {
      await crash('main');
      await waitFor(`crash ${round} logged`, () => endings('main').length === before + round);
    }
    const lines = endings('main').slice(before);
    assert.deepEqual(
      lines.map((l) => l.replace(/.*crashed \(exit code 11\); /, '')),
      [
        'loading it again',
        'loading it again',
        'loading it again',
        'it ended within 10 s of each of its last 3 loads, so it is not loaded again until the window is asked for',
      ],
    );
    // Left alone: no new page comes up.
    await sleep(3000);
    await assert.rejects(answeringPage('main', 4000), /timed out/, 'the page stays down');
    assert.equal((await mainWindow())?.viewable, false, 'the hidden window stays hidden');

    const registrationsBefore = registrations();
    assert.equal(await startAgain(desktop, home, []), 0);
    await waitFor('main shown', async () => (await mainWindow())?.viewable === true);
    const main = await signedInMainPage(registrationsBefore);
    assert.deepEqual(await invoke(main, 'ping'), { ok: true, value: 'pong' });
    assert.ok(readLog(home).includes('[window] loading the page of "main" again: its window is asked for'));
  });
});

// An HTTP server on the loopback address that holds every /hold/<tag> request until release(), then
// answers them in the order they came, each with its tag in the header "x-tag".
async function heldServer() {
  const waiting = [];
  let released = false;
  let answered = 0;
  const answer = (res, tag) => {
    answered++;
    res.writeHead(200, { 'x-tag': tag, 'content-type': 'text/plain' });
    res.end(tag);
  };
  const server = createServer((req, res) => {
    const match = /^\/hold\/([\w-]+)$/.exec(req.url);
    if (!match) {
      res.writeHead(404);
      res.end();
      return;
    }
    if (released) answer(res, match[1]);
    else waiting.push([res, match[1]]);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    waiting: () => waiting.length,
    answered: () => answered,
    release() {
      released = true;
      for (const [res, tag] of waiting.splice(0)) answer(res, tag);
    },
    close() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
