// Voice notes as a user keeps them, against the reference service: a note recorded for a day picked in
// the calendar, processed, marked on that day, moved to another one, and a reminder that arrives as a
// desktop notification on the session bus.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  artifactsDir,
  isolatedHome,
  launchApp,
  play,
  readLog,
  signInApp,
  sleep,
  startDesktop,
  startLineTool,
  startService,
  toneWav,
  waitFor,
} from './harness.mjs';

describe('notes', () => {
  let desktop, host, service, app, main, first, second;

  const click = (label, tag = 'button') => main.locator(`${tag}::-p-text(${label})`).click();
  const text = () => main.evaluate(() => document.body.innerText);
  const waitText = (what, timeout) =>
    waitFor(`"${what}"`, async () => (await text()).includes(what), timeout);
  const marked = (day) =>
    main.$eval(`button[data-day="${day}"]`, (b) => b.getAttribute('aria-label').includes('есть заметки'));

  // Date fields take what a user picks; a value set from outside must go through the element's own setter
  // and an input event, or React keeps the old one.
  const pick = (label, value) =>
    main.$eval(
      `input[aria-label="${label}"]`,
      (input, v) => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, v);
        input.dispatchEvent(new Event('input', { bubbles: true }));
      },
      value,
    );

  // Days of the shown week as the calendar keys them (YYYY-MM-DD).
  const days = () => main.$$eval('button[data-day]', (cells) => cells.map((c) => c.dataset.day));

  before(async () => {
    mkdirSync(artifactsDir, { recursive: true });
    desktop = await startDesktop();
    host = startLineTool(desktop, 'desktop_host');
    await host.waitFor('the desktop host', (l) => l === 'ready');
    service = await startService(desktop.scratch, 'service');
    app = await launchApp(desktop, isolatedHome(desktop.scratch, 'user'), {
      extraEnv: { VOCADRA_API_ORIGIN: service.origin, VOCADRA_SITE_ORIGIN: service.origin },
    });
    main = await signInApp(app, service, 'notes@example.com', { hasOnboarded: true });
    await click('Заметки');
    [first, second] = (await days()).slice(-2);
  });

  afterEach(async (t) => {
    if (t.passed || !app) return;
    const name = t.name.slice(0, 30).replace(/\W+/g, '-');
    writeFileSync(
      join(artifactsDir, `failed-notes-${name}.log`),
      `${readLog(app.home)}\n--- service\n${service.log}`,
    );
    await main?.screenshot({ path: join(artifactsDir, `failed-notes-${name}.png`) }).catch(() => {});
  });

  after(async () => {
    await app?.stop();
    await host?.stop();
    await service?.stop();
    await desktop?.stop();
  });

  test('a note recorded for a chosen day is processed, marked on that day and moved to another', async () => {
    await service.api('POST', '/v1/test/transcripts', { transcripts: ['Buy milk and call the bank.'] });
    await main.locator(`button[data-day="${second}"]`).click();
    await click('Записать на эту дату');
    await waitText('Остановить ·');
    await play(desktop, toneWav(join(desktop.scratch, 'note.wav'), 440, 1.2), 'mic_feed');
    await click('Остановить');
    await waitFor('the note on its day', () => main.$('.note-card'), 60000);
    await waitFor('the processed note', async () => (await text()).includes('Buy milk'), 60000);
    assert.equal(await marked(second), true);
    await main.screenshot({ path: join(artifactsDir, 'notes-day.png') });

    await main.locator('.note-card').click();
    await waitText('Изменить дату');
    await click('Изменить дату');
    await pick('Дата заметки', first);
    await click('Сохранить');
    await waitFor('the note moved', async () => (await marked(first)) && !(await marked(second)), 20000);
    await main.keyboard.press('Escape');
    await main.locator(`button[data-day="${first}"]`).click();
    await waitText('Buy milk');
  });

  test('a reminder a minute ahead arrives as a desktop notification', async () => {
    await main.locator('.note-card').click();
    await click('Напомнить');
    // The next whole minute at least half a minute away, in the local time the field takes.
    const at = new Date(Date.now() + 90_000);
    const pad = (n) => String(n).padStart(2, '0');
    const local = `${at.getFullYear()}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}T${pad(at.getHours())}:${pad(at.getMinutes())}`;
    await pick('Время напоминания', local);
    const before = host.lines().length;
    await click('Сохранить');
    await waitText('Напоминание:');
    await main.keyboard.press('Escape');
    const note = await waitFor(
      'the reminder on the session bus',
      () =>
        host
          .lines()
          .slice(before)
          .find((l) => l.startsWith('notify ') && l.includes('Напоминание о заметке')),
      150_000,
    );
    assert.match(note, /Buy milk/);
  });

  test('the X server going away while a note records ends the program with code 1, not a crash', async () => {
    await click('Записать на эту дату');
    await waitText('Остановить ·');
    await play(desktop, toneWav(join(desktop.scratch, 'lost.wav'), 440, 1.5), 'mic_feed');
    desktop.stopDisplay();
    const ended = await Promise.race([app.exited, sleep(20000).then(() => null)]);
    assert.deepEqual(ended, { code: 1, signal: null });
    assert.match(readLog(app.home), /the X server connection is gone/);
    // The note's journal is left for the next start, with its samples in it.
    const folder = join(app.home, '.local/share/ru.vocadra.app/journal');
    const left = readdirSync(folder).filter((f) => f.endsWith('.vjr'));
    assert.equal(left.length, 1, left.join());
    const journal = readFileSync(join(folder, left[0]));
    assert.equal(journal.subarray(0, 4).toString(), 'VJRN');
    assert.ok(journal.includes('VOICE_NOTE') && journal.includes('SMPL'), `${journal.length} bytes`);
  });
});
