// The tray icon through a real StatusNotifierItem host on the session bus, and a second start of the
// program handing its deep links over.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  invoke,
  isolatedHome,
  launchApp,
  readLog,
  sleep,
  startAgain,
  startDesktop,
  startLineTool,
  waitFor,
} from './harness.mjs';

let desktop, host, home, app, main;

// Every event of the given names that reaches the page, in order, with the time it arrived.
// Each recording has a list of its own, so listeners left by earlier tests do not add to it.
let recordings = 0;
async function record(page, names) {
  const key = `r${++recordings}`;
  await page.evaluate(
    (list, k) => {
      window.__seen = window.__seen || {};
      const seen = (window.__seen[k] = []);
      for (const name of list)
        window.__vocadra__.listen(name, (payload) => seen.push({ name, payload, at: Date.now() }));
    },
    names,
    key,
  );
  return () => page.evaluate((k) => window.__seen[k], key);
}

async function mainWindow() {
  const windows = await app.windows();
  return windows.find((w) => w.title.startsWith('Vocadra') && w.width >= 720);
}

before(async () => {
  desktop = await startDesktop();
  host = startLineTool(desktop, 'desktop_host');
  await host.waitFor('the desktop host', (l) => l === 'ready');
  home = isolatedHome(desktop.scratch, 'tray');
  app = await launchApp(desktop, home);
  main = await app.page('main');
  await host.waitFor('the tray item', (l) => l.startsWith('item '));
});
after(async () => {
  await app?.stop();
  await host?.stop();
  await desktop?.stop();
});

test('the tray shows the ten entries in order with their labels', async () => {
  const menu = JSON.parse(await host.ask('menu'));
  assert.deepEqual(
    menu.map((e) => (e.type === 'separator' ? '—' : e.label)),
    [
      'Записать (тест 3 с)',
      '—',
      'История',
      'Созвоны',
      'Встречи',
      'Заметки',
      'Настройки',
      '—',
      'О программе',
      'Выйти',
    ],
  );
  assert.equal(await host.ask('tooltip'), 'Vocadra');
});

test('"tray:state" sets the tooltip and the status disc, and "idle" brings the window icon back', async () => {
  const defaultIcon = await host.ask('icon');
  await main.evaluate(() => window.__vocadra__.emit('tray:state', 'recording'));
  await waitFor('the recording tooltip', async () => (await host.ask('tooltip')) === 'Vocadra — идёт запись');
  const [w, h, base64] = (await host.ask('icon')).split(' ');
  assert.equal(`${w}x${h}`, '32x32');
  // ARGB, big-endian: the centre is the opaque state colour, the corner is fully transparent.
  const argb = Buffer.from(base64, 'base64');
  const pixel = (x, y) => [...argb.subarray((y * 32 + x) * 4, (y * 32 + x) * 4 + 4)];
  assert.deepEqual(pixel(15, 15), [255, 229, 62, 62]);
  assert.equal(pixel(0, 0)[0], 0);
  assert.equal(pixel(29, 15)[0], 125);

  for (const [state, tooltip] of [
    ['processing', 'Vocadra — обработка…'],
    ['Recording', 'Vocadra'], // states are case-sensitive
    ['update', 'Vocadra — доступно обновление'],
    ['idle', 'Vocadra'],
  ]) {
    await main.evaluate((s) => window.__vocadra__.emit('tray:state', s), state);
    await waitFor(`tooltip for ${state}`, async () => (await host.ask('tooltip')) === tooltip);
  }
  assert.equal(await host.ask('icon'), defaultIcon);
});

test('menu entries raise their events, and navigation brings a hidden main window back first', async () => {
  const seen = await record(main, [
    'navigate',
    'open-settings',
    'open-about',
    'dictation:start',
    'dictation:stop',
  ]);
  const before = await mainWindow();
  await app.closeWindow(before.id); // hides it
  await waitFor('main hidden', async () => !(await mainWindow())?.viewable);

  await host.ask('click История', 'clicked');
  await waitFor('main shown again', async () => (await mainWindow())?.viewable);
  for (const label of ['Созвоны', 'Встречи', 'Заметки', 'Настройки', 'О программе'])
    await host.ask(`click ${label}`, 'clicked');
  await waitFor('six events', async () => (await seen()).length === 6);
  assert.deepEqual(
    (await seen()).map((e) => [e.name, e.payload]),
    [
      ['navigate', 'history'],
      ['navigate', 'meetings'],
      ['navigate', 'inperson'],
      ['navigate', 'notes'],
      ['open-settings', null],
      ['open-about', null],
    ],
  );
});

test('the test recording starts at once and stops about three seconds later, window hidden or not', async () => {
  await app.closeWindow((await mainWindow()).id);
  await waitFor('main hidden', async () => !(await mainWindow())?.viewable);
  const seen = await record(main, ['dictation:start', 'dictation:stop']);
  await host.ask('click Записать (тест 3 с)', 'clicked');
  await waitFor('start and stop', async () => (await seen()).length === 2, 10000);
  const [start, stop] = await seen();
  assert.deepEqual([start.name, stop.name], ['dictation:start', 'dictation:stop']);
  assert.ok(stop.at - start.at >= 2900 && stop.at - start.at < 4500, `${stop.at - start.at} ms apart`);
  assert.equal((await mainWindow())?.viewable, false, 'the test recording does not bring the window forward');
});

test('a left click on the icon brings the hidden main window back', async () => {
  assert.equal((await mainWindow())?.viewable, false);
  await host.ask('activate', 'activated');
  await waitFor('main shown', async () => (await mainWindow())?.viewable);
});

test('a second start hands its deep links over once and ends; other arguments forward nothing', async () => {
  const seen = await record(main, ['deep-link-received']);
  await app.closeWindow((await mainWindow()).id);
  await waitFor('main hidden', async () => !(await mainWindow())?.viewable);

  const code = await startAgain(desktop, home, [
    'vocadra://auth?state=x&token=t&refresh=r',
    'VOCADRA://auth',
    'vocadra:/x',
  ]);
  assert.equal(code, 0);
  await waitFor('main brought forward', async () => (await mainWindow())?.viewable);
  await waitFor('the link', async () => (await seen()).length === 1);
  assert.equal(await startAgain(desktop, home, ['VOCADRA://auth']), 0);
  assert.equal(await startAgain(desktop, home, []), 0);
  await sleep(500);
  assert.deepEqual(
    (await seen()).map((e) => e.payload),
    ['vocadra://auth?state=x&token=t&refresh=r'],
  );
  assert.equal(app.alive, true);
  const items = JSON.parse(await host.ask('items'));
  assert.equal(items.length, 1, 'no second tray icon');
});

test('the scheme is registered for the user, and xdg-open of a link reaches the running program', async () => {
  const entry = readFileSync(join(home, '.local/share/applications/ru.vocadra.app.desktop'), 'utf8');
  assert.match(entry, /^Exec=\/\S*\/vocadra %u$/m);
  assert.match(
    readFileSync(join(home, '.config/mimeapps.list'), 'utf8'),
    /^x-scheme-handler\/vocadra=ru\.vocadra\.app\.desktop$/m,
  );
  const seen = await record(main, ['deep-link-received']);
  const { spawn } = await import('node:child_process');
  spawn('xdg-open', ['vocadra://asana-connected?state=s&link=l'], {
    env: {
      ...desktop.env,
      HOME: home,
      XDG_DATA_HOME: join(home, '.local/share'),
      XDG_CONFIG_HOME: join(home, '.config'),
    },
    stdio: 'ignore',
  });
  await waitFor('the link through xdg-open', async () => (await seen()).length === 1);
  assert.equal((await seen())[0].payload, 'vocadra://asana-connected?state=s&link=l');
});

test('the links the program was started with are offered to the pages', async () => {
  const other = isolatedHome(desktop.scratch, 'started-with-link');
  const second = await launchApp(desktop, other, {
    args: ['vocadra://auth?state=y', '--verbose', 'vocadra:/no'],
  });
  try {
    const page = await second.page('main');
    assert.deepEqual(await invoke(page, 'shell:deep_link.current'), {
      ok: true,
      value: ['vocadra://auth?state=y'],
    });
  } finally {
    await second.stop();
  }
});

test('"Выйти" ends the program with exit code 0 while its windows are hidden', async () => {
  await app.closeWindow((await mainWindow()).id);
  await waitFor('main hidden', async () => !(await mainWindow())?.viewable);
  await host.ask('click Выйти', 'clicked');
  const { code } = await app.exited;
  assert.equal(code, 0);
  assert.ok(!readLog(home).includes('no tray host'), 'a tray host was there');
  assert.ok(!existsSync(join(home, 'core')));
});
