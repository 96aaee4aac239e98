// A dictation the service did not answer is not lost: its recording stays on the device, the history shows
// it as "Не отправлено" (after a restart of the app too), and "Повторить" sends the same audio again once the
// service is back, with the text put on the clipboard. Against the reference service, answering 503 once,
// and stopped outright (SIGSTOP) while the user signs out.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  artifactsDir,
  launchApp,
  isolatedHome,
  play,
  readLog,
  shots,
  signInApp,
  startDesktop,
  startService,
  startTool,
  tool,
  toneWav,
  waitFor,
} from './harness.mjs';

describe('a dictation the service did not answer', () => {
  let desktop, service, app, main, env;
  const email = 'kept@example.com';

  const history = async () =>
    JSON.parse(
      (await main.evaluate(() => localStorage.getItem('vocadra-history'))) ?? '{"state":{"items":[]}}',
    ).state.items;
  const unsentCards = () =>
    main.evaluate(() =>
      [...document.querySelectorAll('.history-card--unsent')].map((card) => card.textContent),
    );
  const clipboard = async () => JSON.parse(await tool(desktop, 'xtarget', ['--read-clipboard'])).clipboard;
  const keptFolder = () => join(app.home, '.local/share/ru.vocadra.app/kept-dictations');

  async function dictate(seconds = 1.2) {
    await tool(desktop, 'xkey', ['+Alt_R']);
    await waitFor('recording', () => main.evaluate(() => window.__phase === 'recording'));
    await play(desktop, toneWav(join(desktop.scratch, 'kept.wav'), 440, seconds), 'mic_feed');
    await tool(desktop, 'xkey', ['-Alt_R']);
  }

  async function watchPhase() {
    await main.evaluate(() => {
      window.__phase = 'idle';
      window.__vocadra__.listen('pipeline:state', (state) => (window.__phase = state.phase));
    });
  }

  before(async () => {
    mkdirSync(artifactsDir, { recursive: true });
    desktop = await startDesktop();
    service = await startService(desktop.scratch, 'service');
    env = { VOCADRA_API_ORIGIN: service.origin, VOCADRA_SITE_ORIGIN: service.origin };
    app = await launchApp(desktop, isolatedHome(desktop.scratch, 'user'), { extraEnv: env });
    main = await signInApp(app, service, email, { hasOnboarded: true, micDeviceId: 'Virtual Microphone' });
    await watchPhase();
  });

  afterEach(async (t) => {
    if (!t.passed && app) writeFileSync(join(artifactsDir, 'failed-kept.log'), readLog(app.home));
  });

  after(async () => {
    await app?.stop();
    await service?.stop();
    await desktop?.stop();
  });

  test('a 503 keeps the recording; it is still there after a restart; "Повторить" copies its text', async () => {
    await service.api('POST', '/v1/test/faults', { failDictations: 1 });
    await service.api('POST', '/v1/test/transcripts', { transcripts: ['Сохранённая диктовка'] });
    const target = startTool(desktop, 'xtarget');
    try {
      await target.waitFor('target focused', (l) => l.ready);
      const hud = await app.page('hud');
      await dictate();
      await waitFor('the HUD message', () =>
        hud.evaluate(() => document.body.innerText.includes('Сервис временно недоступен')),
      );
      const cards = await waitFor('the unsent entry', async () =>
        (await unsentCards()).length ? unsentCards() : null,
      );
      assert.equal(cards.length, 1);
      assert.match(cards[0], /Не отправлено\s*Сервис временно недоступен/);
      assert.equal(target.lines().filter((l) => 'paste' in l).length, 0, 'nothing was pasted');
      assert.equal((await history()).length, 0);
      // Owner-only, beside the other audio of the app.
      const files = readdirSync(keptFolder());
      assert.equal(files.filter((f) => f.endsWith('.wav')).length, 1, files.join(' '));
      for (const f of files) assert.equal(statSync(join(keptFolder(), f)).mode & 0o077, 0, f);
      assert.equal(statSync(keptFolder()).mode & 0o077, 0);
      await shots(main, 'history-unsent');
    } finally {
      await target.stop();
    }

    await app.stop();
    app = await launchApp(desktop, app.home, { extraEnv: env });
    main = await app.page('main');
    await waitFor(
      'the unsent entry after the restart',
      async () => (await unsentCards()).length === 1,
      60000,
    );
    await watchPhase();

    await main.locator('.history-card--unsent button::-p-text(Повторить)').click();
    await waitFor('the text on the clipboard', async () => (await clipboard()) === 'Сохранённая диктовка.');
    await waitFor('the entry an ordinary one', async () => (await unsentCards()).length === 0);
    const items = await history();
    assert.equal(items.length, 1);
    assert.equal(items[0].cleanedText, 'Сохранённая диктовка.');
    assert.ok(!items[0].notPasted);
    assert.equal(readdirSync(keptFolder()).length, 0, 'the kept recording is gone once it was answered');
  });

  test('quitting while the service hangs mid-answer keeps the dictation for the next start', async () => {
    await waitFor('idle', () => main.evaluate(() => window.__phase === 'idle'), 10000);
    await service.api('POST', '/v1/test/transcripts', { transcripts: ['Пока сервис стоял'] });
    process.kill(service.pid, 'SIGSTOP');
    try {
      await dictate();
      await waitFor('sending', () => main.evaluate(() => window.__phase === 'transcribing'));
      await app.stop();
    } finally {
      process.kill(service.pid, 'SIGCONT');
    }
    app = await launchApp(desktop, app.home, { extraEnv: env });
    main = await app.page('main');
    const cards = await waitFor(
      'the unsent entry after the restart',
      async () => ((await unsentCards()).length ? unsentCards() : null),
      60000,
    );
    assert.equal(cards.length, 1);
    assert.match(cards[0], /Приложение закрыто во время отправки/);
    await watchPhase();
    await main.locator('.history-card--unsent button::-p-text(Повторить)').click();
    await waitFor('the text on the clipboard', async () => (await clipboard()) === 'Пока сервис стоял.');
    await waitFor('the entry an ordinary one', async () => (await unsentCards()).length === 0);
  });
});
