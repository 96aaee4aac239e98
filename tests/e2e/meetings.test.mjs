// A call recorded as a user records one: signed in against the reference service, "Записать" in
// "Созвоны", the recording notice accepted, speech from the microphone and from the speakers, "Стоп"
// pressed on the floating panel with the mouse, the countdown, the upload and the processing followed,
// and the finished record read with its two speakers and a summary. Runs under a window manager, so
// the panel can be dragged like a real one.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, copyFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import {
  speak,
  artifactsDir,
  shots,
  isolatedHome,
  launchApp,
  play,
  readLog,
  signInApp,
  sleep,
  startDesktop,
  startService,
  tool,
  waitFor,
} from './harness.mjs';

// The panel sits 20 px from the bottom right corner of the 1920 × 1080 screen.
const PANEL_HOME = { x: 1920 - 312 - 20, y: 1080 - 104 - 20 };

describe('meetings', () => {
  let desktop, service, app, main, micSpeech, farSpeech;

  const click = (page, label, tag = 'button') => page.locator(`${tag}::-p-text(${label})`).click();
  // As laid out on screen, lower-cased: captions are upper-cased by the style sheet.
  const bodyText = () => main.evaluate(() => document.body.innerText.toLowerCase());
  const rec = () => app.page('rec');
  const panelWindow = async () => (await app.windows()).find((w) => w.title === 'Vocadra — запись');
  // What the panel's page shows, or '' while it is hidden.
  const panelText = async () =>
    (await panelWindow())?.viewable ? (await rec()).evaluate(() => document.body.innerText) : '';

  const suggestWindow = async () => (await app.windows()).find((w) => w.title === 'Vocadra — созвон');

  // A click on a floating window's button through the X server, where a user's mouse would press.
  const clickOnPanel = async (label) => clickOnWindow(await rec(), await panelWindow(), label);
  async function clickOnWindow(page, at, label) {
    const box = await page.evaluate((text) => {
      const button = [...document.querySelectorAll('button')].find((b) => b.innerText.includes(text));
      const r = button?.getBoundingClientRect();
      return r ? { x: r.x + r.width / 2, y: r.y + r.height / 2 } : null;
    }, label);
    assert.ok(box, `no "${label}" in ${at.title}`);
    await tool(desktop, 'xkey', [
      `move:${Math.round(at.x + box.x)},${Math.round(at.y + box.y)}`,
      '+button:1',
      'sleep:60',
      '-button:1',
    ]);
  }

  async function queueCall(...transcripts) {
    await service.api('DELETE', '/v1/test/transcripts');
    const queued = await service.api('POST', '/v1/test/transcripts', { transcripts });
    assert.ok(queued.status < 300, queued.text);
  }

  // Starts a call from the section and waits for the panel.
  async function startCall() {
    await click(main, 'Записать');
    await waitFor('the panel recording', async () => (await panelText()).includes('Запись · Созвон'));
  }

  // Requests for a whole record, and its acknowledgements, as the service logged them.
  const logged = (pattern) => service.log.split('\n').filter((l) => pattern.test(l)).length;
  const recordFetches = () => logged(/GET \/v1\/meeting\/[\w-]+ \d/);
  const acks = () => logged(/POST \/v1\/meeting\/[\w-]+\/ack 2\d\d/);

  // Both sides talk at once, as in a call.
  const talk = () =>
    Promise.all([play(desktop, micSpeech, 'mic_feed'), play(desktop, farSpeech, 'speakers')]);

  before(async () => {
    mkdirSync(artifactsDir, { recursive: true });
    desktop = await startDesktop({ windowManager: true });
    service = await startService(desktop.scratch, 'service');
    app = await launchApp(desktop, isolatedHome(desktop.scratch, 'user'), {
      extraEnv: { VOCADRA_API_ORIGIN: service.origin, VOCADRA_SITE_ORIGIN: service.origin },
    });
    main = await signInApp(app, service, 'meetings@example.com', { hasOnboarded: true });
    micSpeech = await speak(join(desktop.scratch, 'mine.wav'), 'we need the report by friday', 'en-us');
    farSpeech = await speak(
      join(desktop.scratch, 'theirs.wav'),
      'i will send the slides tomorrow',
      'en-gb+f3',
    );
    await click(main, 'Созвоны');
    await waitFor('the calls section', async () => (await bodyText()).includes('записи созвонов'));
  });

  afterEach(async (t) => {
    if (t.passed || !app) return;
    const name = t.name.slice(0, 30).replace(/\W+/g, '-');
    writeFileSync(
      join(artifactsDir, `failed-meetings-${name}.log`),
      `${readLog(app.home)}\n--- service\n${service.log}`,
    );
    await main?.screenshot({ path: join(artifactsDir, `failed-meetings-${name}.png`) }).catch(() => {});
  });

  after(async () => {
    await app?.stop();
    await service?.stop();
    await desktop?.stop();
  });

  test('a call from the notice to the finished record with "Вы" and "Собеседник"', async () => {
    await shots(main, 'meetings-empty');
    await queueCall('We need the report by Friday.', 'I will send the slides tomorrow.');
    await main.evaluate(() => {
      window.__countdown = [];
      window.__vocadra__.listen('meeting:rec', (s) => {
        if (s.kind === 'countdown' && window.__countdown.at(-1) !== s.secondsLeft)
          window.__countdown.push(s.secondsLeft);
      });
    });

    await click(main, 'Записать');
    await waitFor('the recording notice', async () =>
      (await bodyText()).includes('запись и обработка звука'),
    );
    const notice = await bodyText();
    assert.ok(notice.includes(`только на ${new URL(service.origin).hostname}`), notice);
    await shots(main, 'meetings-notice');
    await click(main, 'Понятно, записывать');

    await waitFor('the panel recording', async () => (await panelText()).includes('Запись · Созвон'));
    const shown = await panelWindow();
    assert.deepEqual([shown.x, shown.y, shown.width, shown.height], [PANEL_HOME.x, PANEL_HOME.y, 312, 104]);
    assert.ok(readLog(app.home).includes(`[rec] panel shown at (${PANEL_HOME.x}, ${PANEL_HOME.y})`));
    assert.ok((await bodyText()).includes('остановить · 0:0'), 'the header offers to stop');
    await talk();
    await shots(await rec(), 'meetings-panel-recording');

    await clickOnPanel('Стоп');
    await waitFor('the send countdown', async () => (await panelText()).includes('Отправка через'));
    await shots(await rec(), 'meetings-panel-countdown');
    await waitFor('the processing', async () => (await panelText()).includes('Обработка…'), 30000);
    assert.deepEqual(await main.evaluate(() => window.__countdown), [5, 4, 3, 2, 1]);

    await waitFor('the finished record', async () => (await bodyText()).includes('готово'), 60000);
    await waitFor('the panel hidden', async () => !(await panelWindow()).viewable);
    // The controller fetched the finished record once, kept it and acknowledged it.
    await waitFor('the acknowledgement', () => acks() === 1);
    assert.equal(recordFetches(), 1);

    await main.locator('.meeting-card__main').click();
    await waitFor('the record', async () => (await bodyText()).includes('транскрипт'));
    const record = await bodyText();
    for (const part of [
      'Конспект',
      'Вы',
      'Собеседник',
      'We need the report by Friday.',
      'I will send the slides tomorrow.',
    ])
      assert.ok(record.includes(part.toLowerCase()), `"${part}" in\n${record}`);
    assert.ok(!record.includes('не удалось разделить говорящих'), 'two voices were heard');
    await shots(main, 'meetings-record');
    // Read from the device copy: the service is not asked again.
    assert.equal(recordFetches(), 1);
    assert.equal(acks(), 1);

    // The user names their side; the name is kept on the device.
    await main.locator('button[title="Переименовать спикера"]').click();
    await main.locator('input[aria-label="Имя спикера"]').fill('Анна');
    await main.keyboard.press('Enter');
    await waitFor('the new name', async () => (await bodyText()).includes('анна'));
    await main.keyboard.press('Escape');
  });

  test('the record and its speaker names stay readable after a restart, from the device copy', async () => {
    await app.stop();
    app = await launchApp(desktop, app.home, {
      extraEnv: { VOCADRA_API_ORIGIN: service.origin, VOCADRA_SITE_ORIGIN: service.origin },
    });
    main = await app.page('main');
    await waitFor('signed in again', async () => (await bodyText()).includes('созвоны'), 60000);
    await click(main, 'Созвоны');
    await waitFor('the list', async () => (await bodyText()).includes('готово'));
    await main.locator('.meeting-card__main').click();
    await waitFor('the record', async () => (await bodyText()).includes('транскрипт'));
    const record = await bodyText();
    assert.ok(record.includes('анна') && record.includes('собеседник'), record);
    assert.ok(!/^вы$/m.test(record), 'the new name replaced the default one');
    assert.equal(recordFetches(), 1, 'the service was not asked for the record again');
    await main.keyboard.press('Escape');
  });

  test('the panel, dragged away, comes back where it was left', async () => {
    await queueCall('One.', 'Two.');
    await startCall();
    const home = await panelWindow();
    assert.deepEqual([home.x, home.y], [PANEL_HOME.x, PANEL_HOME.y]);
    // Press on the panel's status line and drag it up and to the left.
    const grab = { x: home.x + 60, y: home.y + 24 };
    const steps = [1, 2, 3, 4, 5].map((i) => `move:${grab.x - 60 * i},${grab.y - 40 * i}`);
    await tool(desktop, 'xkey', [
      `move:${grab.x},${grab.y}`,
      '+button:1',
      'sleep:150',
      ...steps.flatMap((m) => [m, 'sleep:40']),
      'sleep:150',
      '-button:1',
    ]);
    const moved = await waitFor('the panel moved', async () => {
      const w = await panelWindow();
      return w.x === home.x - 300 && w.y === home.y - 200 ? w : null;
    });
    await waitFor('the position kept', async () => {
      const kept = JSON.parse(
        (await (await rec()).evaluate(() => localStorage.getItem('vocadra-rec-pos'))) ?? 'null',
      );
      return kept?.x === moved.x && kept?.y === moved.y;
    });

    // Stopped and the sending cancelled: the panel goes; the next call brings it back where it was.
    // (The virtual microphone only delivers while something plays into it.)
    await talk();
    await clickOnPanel('Стоп');
    await waitFor('the send countdown', async () => (await panelText()).includes('Отправка через'));
    await clickOnPanel('Отмена');
    await waitFor('the panel hidden', async () => !(await panelWindow()).viewable);
    await startCall();
    const again = await panelWindow();
    assert.deepEqual([again.x, again.y], [moved.x, moved.y]);
    await talk();
    await clickOnPanel('Стоп');
    await waitFor('the send countdown', async () => (await panelText()).includes('Отправка через'));
    await clickOnPanel('Отмена');
    await waitFor('the panel hidden', async () => !(await panelWindow()).viewable);
  });

  test('chunk uploads refused by the service end in "Повторить", which delivers the call once they pass', async () => {
    await queueCall('Retry works.', 'Yes it does.');
    await service.api('POST', '/v1/test/faults', { failChunks: 1000, failChunksStatus: 503 });
    await startCall();
    await talk();
    await click(main, 'Остановить');
    await waitFor('the countdown bar', async () =>
      (await bodyText()).includes('отправка на расшифровку через'),
    );
    await click(main, 'Отправить');
    await waitFor('the error bar', async () => (await bodyText()).includes('повторить'), 60000);
    await shots(main, 'meetings-error');
    await service.api('POST', '/v1/test/faults', { failChunks: 0 });
    await click(main, 'Повторить');
    await waitFor(
      'the delivered call',
      async () => {
        const cards = await main.evaluate(() =>
          [...document.querySelectorAll('.meeting-card')].map((c) => c.innerText),
        );
        return cards.filter((c) => c.includes('Готово')).length === 2;
      },
      60000,
    );
  });

  test('a program recording the microphone is offered as a call, and accepting the offer records it', async () => {
    // A recorder under a conferencing program's name: what the sound server reports is its binary.
    const zoom = join(desktop.scratch, 'zoom');
    copyFileSync('/usr/bin/pacat', zoom);
    chmodSync(zoom, 0o755);
    const caller = spawn(zoom, ['--record', '--raw', '--device=virtual_mic', '/dev/null'], {
      env: desktop.env,
      stdio: 'ignore',
    });
    const callerGone = new Promise((r) => caller.on('exit', r));
    try {
      // Within one poll (8 s), at the top right of the 1920 × 1080 screen.
      const popup = await waitFor(
        'the suggestion',
        async () => ((await suggestWindow())?.viewable ? suggestWindow() : null),
        12000,
      );
      assert.deepEqual([popup.x, popup.y, popup.width, popup.height], [1920 - 360 - 18, 18, 360, 116]);
      // The window is shown as the page learns of the call; its card may draw a moment later.
      const suggest = await app.page('suggest');
      await waitFor('the card', async () =>
        (await suggest.evaluate(() => document.body.innerText)).includes(
          'zoom · записать, чтобы не упустить мысли?',
        ),
      );
      await waitFor('the banner', async () =>
        (await bodyText()).includes('похоже, идёт созвон (zoom). записать, чтобы не упустить важные мысли?'),
      );
      await shots(suggest, 'calls-suggestion');
      await shots(main, 'calls-banner');

      await clickOnWindow(suggest, popup, 'Записать созвон');
      await waitFor('the panel recording', async () => (await panelText()).includes('Запись · Созвон'));
      await waitFor('the suggestion gone', async () => !(await suggestWindow()).viewable);
      await waitFor('the banner gone', async () => !(await bodyText()).includes('похоже, идёт созвон'));
      await talk();
    } finally {
      caller.kill();
      await callerGone;
    }
    await clickOnPanel('Стоп');
    await waitFor('the send countdown', async () => (await panelText()).includes('Отправка через'));
    await clickOnPanel('Отмена');
    await waitFor('the panel hidden', async () => !(await panelWindow()).viewable);
    // The program has stopped: two polls later nothing is offered.
    await sleep(17000);
    assert.equal((await suggestWindow()).viewable, false);
    assert.ok(!(await bodyText()).includes('похоже, идёт созвон'));
  });

  test('a logout or shutdown while a call records ends the program in order', async () => {
    await startCall();
    const ended = await app.stop();
    app = null;
    assert.deepEqual(ended, { code: 0, signal: null });
  });
});
