// Over a finished call, against the reference service: the meeting chat answers a ready question as the
// answer is written and stops another one on request; two ticked tasks go to a new Asana project of the
// service's stand-in, and the record says so from then on.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  artifactsDir,
  shots,
  invoke,
  isolatedHome,
  launchApp,
  play,
  readLog,
  signInApp,
  speak,
  startDesktop,
  startService,
  waitFor,
} from './harness.mjs';

describe('meeting chat and Asana', () => {
  let desktop, service, app, main;

  const click = (label, tag = 'button') => main.locator(`${tag}::-p-text(${label})`).click();
  const text = () => main.evaluate(() => document.body.innerText);
  const waitText = (what, timeout) =>
    waitFor(`"${what}"`, async () => (await text()).includes(what), timeout);

  async function token() {
    return JSON.parse((await invoke(main, 'tokens_get')).value).accessToken;
  }

  // The assistant's bubbles of the chat, as shown.
  const answers = () =>
    main.evaluate(() => [...document.querySelectorAll('.chat-message--assistant')].map((m) => m.innerText));

  async function openRecord() {
    await main.locator('.meeting-card__main').click();
    await waitText('Чат по созвону');
  }

  before(async () => {
    mkdirSync(artifactsDir, { recursive: true });
    desktop = await startDesktop();
    service = await startService(desktop.scratch, 'service');
    app = await launchApp(desktop, isolatedHome(desktop.scratch, 'user'), {
      extraEnv: { VOCADRA_API_ORIGIN: service.origin, VOCADRA_SITE_ORIGIN: service.origin },
    });
    main = await signInApp(app, service, 'chat@example.com', {
      hasOnboarded: true,
      meetingConsentGiven: true,
    });

    // A finished call whose transcript holds two tasks.
    await service.api('POST', '/v1/test/transcripts', {
      transcripts: ['We need to send the report by Friday.', 'I will prepare the slides tomorrow.'],
    });
    const mine = await speak(join(desktop.scratch, 'mine.wav'), 'we need the report by friday', 'en-us');
    const theirs = await speak(
      join(desktop.scratch, 'theirs.wav'),
      'i will send the slides tomorrow',
      'en-gb',
    );
    await click('Созвоны');
    await click('Записать');
    await waitFor('the call recording', async () => (await text()).includes('Остановить ·'));
    await Promise.all([play(desktop, mine, 'mic_feed'), play(desktop, theirs, 'speakers')]);
    await click('Остановить');
    await click('Отправить');
    await waitFor(
      'the finished call',
      () =>
        main.evaluate(() =>
          [...document.querySelectorAll('.meeting-card')].some((c) => c.innerText.includes('Готово')),
        ),
      90000,
    );
  });

  afterEach(async (t) => {
    if (t.passed || !app) return;
    const name = t.name.slice(0, 30).replace(/\W+/g, '-');
    writeFileSync(
      join(artifactsDir, `failed-chat-${name}.log`),
      `${readLog(app.home)}\n--- service\n${service.log}`,
    );
    await main?.screenshot({ path: join(artifactsDir, `failed-chat-${name}.png`) }).catch(() => {});
  });

  after(async () => {
    await app?.stop();
    await service?.stop();
    await desktop?.stop();
  });

  test('a ready question is answered as the answer is written; another answer is stopped', async () => {
    // Pieces of an answer a little apart, as a real model writes them, so a stop can land midway.
    await service.api('POST', '/v1/test/faults', { chatPieceDelayMs: 150 });
    await openRecord();
    await click('Чат по созвону');
    await click('Краткие итоги созвона');
    // The answer grows in place before it is complete.
    const lengths = new Set();
    await waitFor('the answer written out', async () => {
      const [first] = await answers();
      if (first) lengths.add(first.length);
      return first && !(await main.$('button[aria-label="Остановить"]')) ? first : null;
    });
    assert.ok(lengths.size >= 2, `the answer came in ${lengths.size} step(s)`);
    const [answer] = await answers();
    assert.match(answer, /report|slides/i);
    await shots(main, 'chat-answer');

    // A second question, stopped while it is being written.
    await main.locator('textarea[aria-label="Вопрос"]').fill('Какие у меня задачи по этой встрече?');
    await main.keyboard.press('Enter');
    await main.locator('button[aria-label="Остановить"]').click();
    await waitFor('the stop taken', async () => !(await main.$('button[aria-label="Остановить"]')));
    const after = await answers();
    assert.ok(after.length <= 2, JSON.stringify(after));
    // The input is free again for the next question.
    assert.equal(await main.$eval('textarea[aria-label="Вопрос"]', (t) => t.disabled), false);
    await main.keyboard.press('Escape');
    await main.keyboard.press('Escape');
  });

  test('two ticked tasks go to a new Asana project, and the record says so after reopening', async () => {
    // Asana linked through the service's consent page (the settings test covers doing it in the dialog).
    const started = await service.api(
      'POST',
      '/v1/integrations/asana/start',
      { appState: 'e2e-state-123' },
      await token(),
    );
    const consent = await (await fetch(started.json.authorizeUrl)).text();
    const ticket = /name="ticket" value="([^"]+)"/.exec(consent)[1];
    const allowed = await fetch(
      new URL(started.json.authorizeUrl).origin + new URL(started.json.authorizeUrl).pathname,
      {
        method: 'POST',
        body: new URLSearchParams({ ticket, decision: 'allow' }),
        redirect: 'manual',
      },
    );
    const link = new URL(allowed.headers.get('location')).searchParams.get('link');
    const finalized = await service.api(
      'POST',
      '/v1/integrations/asana/finalize',
      { linkToken: link },
      await token(),
    );
    assert.ok(finalized.status < 300, finalized.text);

    await openRecord();
    await click('Отправить в Asana');
    await waitText('Возможно задачи (1)');
    // One task is confident and ticked; the other waits, unticked, under "Возможно задачи".
    await main.locator('::-p-text(Возможно задачи)').click();
    const boxes = await main.$$('input[type="checkbox"]');
    assert.equal(boxes.length, 2);
    for (const box of boxes) if (!(await box.evaluate((b) => b.checked))) await box.click();
    await waitFor('the projects listed', () =>
      main.evaluate(() => [...document.querySelectorAll('option')].some((o) => o.value === 'new')),
    );
    await main.evaluate(() => {
      const select = [...document.querySelectorAll('select')].find((s) =>
        [...s.options].some((o) => o.value === 'new'),
      );
      const setValue = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set;
      setValue.call(select, 'new');
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await main.locator('input[aria-label="Название нового проекта"]').fill('Запуск e2e');
    await click('Отправить (2)');
    await waitFor('the dialog closed', async () => !(await text()).includes('Отправить (2)'));
    await waitText('Отправлено в Asana');
    await main.keyboard.press('Escape');
    await openRecord();
    await waitText('Отправлено в Asana · Запуск e2e');

    // The stand-in project holds the two tasks.
    const stored = await service.api('GET', '/v1/test/asana/tasks', null, await token());
    assert.ok(stored.status < 300, stored.text);
    const inProject = JSON.stringify(stored.json);
    assert.match(inProject, /Запуск e2e/);
    assert.match(inProject, /send the report by Friday/);
    assert.match(inProject, /prepare the slides tomorrow/);
    await main.keyboard.press('Escape');
  });
});
