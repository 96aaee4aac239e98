// Dictation into real programs under real keyboard layouts: for each layout (us, ru alone, us,ru with the
// Russian group active, Dvorak) and each program (xterm, a GTK 3 and a Qt 6 editor, Chromium, the app's own
// page), right Alt — the physical key — is held while the microphone hears a tone, and what the program holds
// afterwards must be exactly the recognised text, with the user's clipboard text back. One desktop, one app
// and one instance of each program serve the whole file; the layout is switched between the rounds.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import {
  artifactsDir,
  shots,
  isolatedHome,
  launchApp,
  play,
  readLog,
  signInApp,
  startDesktop,
  startService,
  startTool,
  tool,
  toneWav,
  waitFor,
} from './harness.mjs';
import { appField, startChromium, startGtk, startQt, startXterm } from './targets.mjs';

const run = promisify(execFile);

// `check`: what keycode 55 (the key labelled V on a PC keyboard) types once the layout is in force, and in
// which group — proof that the switch really happened before anything is dictated.
const layouts = [
  { tag: 'us', setxkbmap: ['-layout', 'us'], check: 'v group:1' },
  { tag: 'ru', setxkbmap: ['-layout', 'ru'], check: 'Cyrillic_em group:1' },
  {
    tag: 'us-ru',
    name: 'us,ru with ru active',
    setxkbmap: ['-layout', 'us,ru'],
    lock: 2,
    check: 'Cyrillic_em group:2',
  },
  { tag: 'dvorak', setxkbmap: ['-layout', 'us', '-variant', 'dvorak'], check: 'k group:1' },
];

const targets = [
  ['xterm', startXterm],
  ['GTK 3 GtkTextView', startGtk],
  ['Qt 6 QPlainTextEdit', startQt],
  ['Chromium textarea', startChromium],
  ['a textarea in the app’s own page', null],
];

describe('dictation pasted into real programs', () => {
  let desktop, service, app, main;
  const started = {};
  let round = 0;

  before(async () => {
    mkdirSync(artifactsDir, { recursive: true });
    desktop = await startDesktop();
    service = await startService(desktop.scratch, 'service');
    app = await launchApp(desktop, isolatedHome(desktop.scratch, 'user'), {
      extraEnv: { VOCADRA_API_ORIGIN: service.origin, VOCADRA_SITE_ORIGIN: service.origin },
    });
    main = await signInApp(app, service, 'targets@example.com', {
      hasOnboarded: true,
      micDeviceId: 'Virtual Microphone',
      minDurationSec: 0.3,
    });
    await main.evaluate(() => {
      window.__phase = 'idle';
      window.__vocadra__.listen('pipeline:state', (state) => (window.__phase = state.phase));
    });
    for (const [key, start] of targets) started[key] = start ? await start(desktop) : await appField(app);
  });

  afterEach(async (t) => {
    if (!t.passed && app) writeFileSync(join(artifactsDir, 'failed-paste-targets.log'), readLog(app.home));
  });

  after(async () => {
    for (const target of Object.values(started)) await target.stop().catch(() => {});
    await app?.stop();
    await service?.stop();
    await desktop?.stop();
  });

  const history = async () =>
    JSON.parse(
      (await main.evaluate(() => localStorage.getItem('vocadra-history'))) ?? '{"state":{"items":[]}}',
    ).state.items;
  const clipboard = async () => JSON.parse(await tool(desktop, 'xtarget', ['--read-clipboard'])).clipboard;

  // One whole dictation into the focused program; resolves with what arrived there and what the clipboard
  // holds once the paste is over.
  async function dictateInto(target, spoken, oldClipboard) {
    const owner = startTool(desktop, 'xtarget', ['--set-clipboard', oldClipboard]);
    try {
      await owner.waitFor('the user’s clipboard text', (l) => l.owned);
      await target.focus();
      const before = await target.read();
      const dictations = (await history()).length;
      const queued = await service.api('POST', '/v1/test/transcripts', { transcripts: [spoken] });
      assert.ok(queued.status < 300, queued.text);

      await tool(desktop, 'xkey', ['+code:108']);
      await waitFor('recording', () => main.evaluate(() => window.__phase === 'recording'));
      await play(desktop, toneWav(join(desktop.scratch, 'tone.wav'), 440, 1), 'mic_feed');
      await tool(desktop, 'xkey', ['-code:108']);

      const [latest] = await waitFor('the dictation finished', async () => {
        const items = await history();
        return items.length > dictations ? items : null;
      });
      // The clipboard comes back once the program read the text, or after a while when it never asks.
      await waitFor('the clipboard restored', async () => (await clipboard()) === oldClipboard, 5000).catch(
        () => {},
      );
      // "Пробел после текста" is on, as it is by default.
      const expected = `${before}${latest.cleanedText} `;
      // Programs show a paste on their own time: give the text a moment to show before taking what is there.
      await waitFor('the text in the program', async () => (await target.read()) === expected, 3000).catch(
        () => {},
      );
      const now = await target.read();
      return {
        recognised: latest.cleanedText,
        arrived: now.startsWith(before) ? now.slice(before.length) : now,
        clipboard: await clipboard(),
      };
    } finally {
      await owner.stop();
    }
  }

  for (const layout of layouts) {
    describe(`under ${layout.name ?? layout.tag}`, () => {
      before(async () => {
        await run('setxkbmap', ['-display', desktop.display, ...layout.setxkbmap], { env: desktop.env });
        // As a user's switch to the layout leaves it: its first group active, unless another is chosen.
        await tool(desktop, 'xkey', [`group:${layout.lock ?? 1}`]);
        assert.equal((await tool(desktop, 'xkey', ['keysym:55'])).trim(), `keysym:55 ${layout.check}`);
        // The hotkey is the physical right Alt; the layout must leave it Alt_R for the test to mean that.
        assert.match(await tool(desktop, 'xkey', ['keysym:108']), /^keysym:108 Alt_R /);
      });

      for (const [key] of targets) {
        test(key, async () => {
          round += 1;
          const spoken = `Диктовка ${round}, раскладка ${layout.tag}. Text, ёж`;
          const old = `старый текст ${round}`;
          const result = await dictateInto(started[key], spoken, old);
          assert.deepEqual(result, { recognised: `${spoken}.`, arrived: `${spoken}. `, clipboard: old });
        });
      }
    });
  }

  // "Печатать текст" chosen in the settings as a user would: the text is typed key by key under the Russian
  // layout, punctuation included ("," is Shift plus another key there), and the clipboard is never touched.
  describe('typed key by key under ru', () => {
    before(async () => {
      await run('setxkbmap', ['-display', desktop.display, '-layout', 'ru'], { env: desktop.env });
      await tool(desktop, 'xkey', ['group:1']);
      const window = (await app.windows()).find((w) => w.viewable);
      await app.focusWindow(window.id);
      await main.locator('button::-p-text(Настройки)').click();
      await main.locator('button::-p-text(Запись)').click();
      const method = await main.waitForSelector('::-p-aria([name="Способ вставки"][role="combobox"])');
      const typeOption = await method.$$eval(
        'option',
        (options) => options.find((o) => o.textContent === 'Печатать текст')?.value,
      );
      await method.select(typeOption);
      await method.scrollIntoView();
      await shots(main, 'settings-insertion');
      await waitFor('the method stored', () =>
        main.evaluate(
          () => JSON.parse(localStorage.getItem('vocadra-settings')).state.pasteMethod === 'type',
        ),
      );
      await main.keyboard.press('Escape');
    });

    for (const key of ['xterm', 'GTK 3 GtkTextView', 'Chromium textarea']) {
      test(key, async () => {
        round += 1;
        const spoken = `Печать ${round}, раскладка ru. Text, ёж; «да»`;
        const old = `старый текст ${round}`;
        const result = await dictateInto(started[key], spoken, old);
        assert.deepEqual(result, { recognised: `${spoken}.`, arrived: `${spoken}. `, clipboard: old });
      });
    }
  });
});
