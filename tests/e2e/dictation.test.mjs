// A dictation as a user makes one: signed in against the reference service, right Alt held over another
// application while the microphone hears something, released — the recognised text lands in that
// application, the user's clipboard comes back, the HUD was on screen meanwhile and the history keeps it.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  artifactsDir,
  invoke,
  isolatedHome,
  launchApp,
  play,
  readLog,
  startDesktop,
  startService,
  startTool,
  tool,
  toneWav,
  waitFor,
} from './harness.mjs';

// For whoever looks at the screens: the page in both themes.
async function shots(page, name) {
  for (const theme of ['dark', 'light']) {
    await page.evaluate((t) => (document.documentElement.dataset.theme = t), theme);
    await new Promise((r) => setTimeout(r, 300));
    await page.screenshot({ path: join(artifactsDir, `${name}-${theme}.png`) });
  }
}

describe('dictation', () => {
  let desktop, service, app, main;

  before(async () => {
    mkdirSync(artifactsDir, { recursive: true });
    desktop = await startDesktop();
    service = await startService(desktop.scratch, 'service');
    app = await launchApp(desktop, isolatedHome(desktop.scratch, 'user'), {
      extraEnv: { VOCADRA_API_ORIGIN: service.origin, VOCADRA_SITE_ORIGIN: service.origin },
    });
    main = await app.page('main');
    // An account made on the service, its session handed to the app as a finished sign-in leaves it.
    const made = await service.api('POST', '/v1/auth/register', {
      email: 'dictation@example.com',
      password: 'correct horse 1',
      hwHash: 'e2e',
    });
    assert.ok(made.json?.accessToken, made.text);
    const pair = { accessToken: made.json.accessToken, refreshToken: made.json.refreshToken };
    assert.deepEqual(await invoke(main, 'tokens_set', { value: JSON.stringify(pair) }), {
      ok: true,
      value: null,
    });
    await main.evaluate(() =>
      localStorage.setItem(
        'vocadra-settings',
        JSON.stringify({ state: { hasOnboarded: true, micDeviceId: 'Virtual Microphone' }, version: 0 }),
      ),
    );
    await main.reload();
    main = await app.page('main');
    try {
      // The first start of a fresh build can be slow to load its pages.
      await waitFor(
        'the hotkey registered after sign-in',
        () => readLog(app.home).includes('[hotkey] keyboard hook installed'),
        60000,
      );
    } catch (error) {
      const screen = await main.evaluate(() => document.body.innerText).catch(() => '?');
      throw new Error(`${error.message}\n--- log\n${readLog(app.home).slice(-3000)}\n--- page\n${screen}`);
    }
  });

  afterEach(async (t) => {
    if (!t.passed && main)
      await main
        .screenshot({
          path: join(artifactsDir, `failed-dictation-${t.name.slice(0, 30).replace(/\W+/g, '-')}.png`),
        })
        .catch(() => {});
  });

  after(async () => {
    await app?.stop();
    await service?.stop();
    await desktop?.stop();
  });

  test('hold right Alt, speak, release: the text is typed into the focused application', async () => {
    const queued = await service.api('POST', '/v1/test/transcripts', { transcripts: ['Привет, мир'] });
    assert.ok(queued.status < 300, queued.text);
    const owner = startTool(desktop, 'xtarget', ['--set-clipboard', 'старый текст']);
    await owner.waitFor('clipboard owned', (l) => l.owned);
    const target = startTool(desktop, 'xtarget');
    try {
      await target.waitFor('target focused', (l) => l.ready);
      const before = new Set((await app.windows()).filter((w) => w.viewable).map((w) => w.id));

      await tool(desktop, 'xkey', ['+Alt_R']);
      // The HUD comes up at the bottom centre of the screen and lets clicks through.
      const hud = await waitFor('the HUD on screen', async () => {
        const shown = (await app.windows()).find((w) => w.viewable && !before.has(w.id));
        return shown?.x === 730 && shown.y === 892 ? shown : null;
      });
      assert.deepEqual([hud.width, hud.height, hud.inputRects], [460, 140, 0]);
      await shots(await app.page('hud'), 'dictation-hud-recording');
      await play(desktop, toneWav(join(desktop.scratch, 'speech.wav'), 440, 1.2), 'mic_feed');
      await tool(desktop, 'xkey', ['-Alt_R']);

      const pasted = await target.waitFor('pasted text', (l) => 'paste' in l);
      // The service's clean-up ends the sentence.
      assert.equal(pasted.paste, 'Привет, мир.');
      // Put back once the application has read the pasted text.
      await waitFor('the clipboard restored', async () => {
        const { clipboard } = JSON.parse(await tool(desktop, 'xtarget', ['--read-clipboard']));
        return clipboard === 'старый текст';
      });

      const history = await waitFor('the history entry', async () => {
        const stored = await main.evaluate(() => localStorage.getItem('vocadra-history'));
        const items = stored ? JSON.parse(stored).state.items : [];
        return items.length ? items : null;
      });
      assert.equal(history.length, 1);
      assert.equal(history[0].cleanedText, 'Привет, мир.');
      assert.ok(history[0].durationSec > 1, `recorded ${history[0].durationSec} s`);
      await shots(main, 'dictation-history');
      await waitFor(
        'the HUD hidden again',
        async () => !(await app.windows()).find((w) => w.id === hud.id).viewable,
      );
      assert.deepEqual(await invoke(main, 'ping'), { ok: true, value: 'pong' });
    } finally {
      await target.stop();
      await owner.stop();
    }
  });
});
