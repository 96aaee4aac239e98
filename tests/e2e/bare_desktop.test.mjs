// A plain X11 desktop as a new user may have one: a window manager (openbox), but no panel — no tray host
// and no notification server. Closing the main window minimises it instead of hiding it where nothing
// could bring it back, and says so once; notifications the desktop cannot show appear in the window, a
// due reminder bringing it forward; once a panel starts, closing hides the window again; "Завершить работу" in
// "О программе" ends the program where no tray offers "Выйти".
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import {
  artifactsDir,
  invoke,
  isolatedHome,
  launchApp,
  readLog,
  shots,
  signInApp,
  sleep,
  startDesktop,
  startLineTool,
  startService,
  waitFor,
} from './harness.mjs';

const run = promisify(execFile);

describe('a desktop without a tray or a notification server', () => {
  let desktop, service, app, main, host;

  const mainWindow = async () =>
    (await app.windows()).find((w) => w.title.startsWith('Vocadra') && w.width >= 720);
  // What the window manager made of the window: "Normal", "Iconic" (minimised) or "Withdrawn" (hidden).
  async function wmState(id) {
    const { stdout } = await run('xprop', ['-id', String(id), 'WM_STATE'], { env: desktop.env });
    return /window state: (\w+)/.exec(stdout)?.[1] ?? 'Withdrawn';
  }
  const notices = () =>
    main.evaluate(() =>
      [...document.querySelectorAll('.in-app-notice')].map((n) => ({
        title: n.querySelector('.in-app-notice__title')?.textContent,
        body: n.querySelector('.in-app-notice__body')?.textContent ?? '',
      })),
    );
  const dismissAll = () =>
    main.evaluate(() => document.querySelectorAll('.in-app-notice__close').forEach((b) => b.click()));

  before(async () => {
    mkdirSync(artifactsDir, { recursive: true });
    desktop = await startDesktop({ windowManager: true });
    service = await startService(desktop.scratch, 'service');
    const extraEnv = { VOCADRA_API_ORIGIN: service.origin, VOCADRA_SITE_ORIGIN: service.origin };
    app = await launchApp(desktop, isolatedHome(desktop.scratch, 'user'), { extraEnv });
    main = await signInApp(app, service, 'bare@example.com', { hasOnboarded: true });
  });
  afterEach(async (t) => {
    if (!t.passed && main) await main.screenshot({ path: join(artifactsDir, 'bare-desktop-failed.png') });
  });
  after(async () => {
    await app?.stop();
    await host?.stop();
    await service?.stop();
    await desktop?.stop();
  });

  test('closing the main window minimises it and says why, once', async () => {
    const window = await mainWindow();
    assert.equal(await wmState(window.id), 'Normal');
    await app.closeWindow(window.id);
    await waitFor('the window minimised', async () => (await wmState(window.id)) === 'Iconic');
    assert.ok(app.alive);
    assert.match(readLog(app.home), /\[tray\] no tray host: closing the main window minimises it/);

    // Brought back the way a task bar or a window list does.
    await app.activateWindow(window.id);
    await waitFor('the window back', async () => (await wmState(window.id)) === 'Normal');
    const [notice] = await waitFor('the notice in the window', async () => {
      const shown = await notices();
      return shown.length ? shown : null;
    });
    assert.equal(notice.title, 'Vocadra свёрнута, а не скрыта');
    assert.match(notice.body, /Завершить работу программы можно в «Настройки → О программе»/);
    assert.match(readLog(app.home), /\[notify\] the desktop shows no notifications/);
    await shots(main, 'bare-desktop-trayless-notice');
    await dismissAll();

    // The second close minimises too, without saying it again.
    await app.closeWindow(window.id);
    await waitFor('minimised again', async () => (await wmState(window.id)) === 'Iconic');
    await app.activateWindow(window.id);
    await waitFor('back again', async () => (await wmState(window.id)) === 'Normal');
    await sleep(1000);
    assert.deepEqual(await notices(), []);
  });

  test('a reminder the desktop cannot show appears in the window and brings it forward', async () => {
    const window = await mainWindow();
    const at = Date.now() + 8000;
    const store = (op, args = {}) => invoke(main, `shell:store.${op}`, { path: 'reminders.json', ...args });
    assert.ok((await store('load')).ok);
    assert.ok((await store('set', { key: 'note-1', value: { at, title: 'Позвонить Анне' } })).ok);
    assert.ok((await store('save')).ok);
    // The reminders are armed at sign-in: the page's next life does it.
    main = await signInAgain();
    await app.closeWindow(window.id);
    await waitFor('minimised', async () => (await wmState(window.id)) === 'Iconic');

    await waitFor('the window forward', async () => (await wmState(window.id)) === 'Normal', 30000);
    assert.ok(Date.now() >= at - 500, 'not before the reminder was due');
    assert.deepEqual(await notices(), [{ title: 'Напоминание о заметке', body: 'Позвонить Анне' }]);
    await shots(main, 'bare-desktop-reminder');
    await dismissAll();
  });

  test('once a panel with a tray starts, closing hides the window and the tray brings it back', async () => {
    host = startLineTool(desktop, 'desktop_host');
    await host.waitFor('the desktop host', (l) => l === 'ready');
    await host.waitFor('the tray item', (l) => l.startsWith('item '), 30000);
    const window = await mainWindow();
    await app.closeWindow(window.id);
    await waitFor('the window hidden', async () => !(await mainWindow())?.viewable);
    assert.equal(await wmState(window.id), 'Withdrawn');
    await host.ask('activate', 'activated');
    await waitFor('shown again from the tray', async () => (await mainWindow())?.viewable);
    assert.deepEqual(await notices(), []);
  });

  test('"Завершить работу" in "О программе" ends the program, as the tray\'s "Выйти" would', async () => {
    await host.ask('click О программе', 'clicked');
    const quit = await waitFor('the button', () => main.$('xpath/.//button[text()="Завершить работу"]'));
    // The program may be gone before the click's release is acknowledged.
    quit.click().catch(() => undefined);
    const ended = await Promise.race([app.exited, sleep(15000).then(() => null)]);
    assert.deepEqual(ended, { code: 0, signal: null });
  });

  // The stored session signs the reloaded page in again.
  async function signInAgain() {
    const registrations = () => readLog(app.home).split('[hotkey] register slot=0').length;
    const before = registrations();
    await main.reload();
    const page = await app.page('main');
    await waitFor('signed in again', () => registrations() > before, 60000);
    return page;
  }
});
