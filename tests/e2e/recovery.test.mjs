// Recordings that outlive their program, against the reference service: a call whose program is killed
// outright comes back at the next start and is sent as a processed meeting with both sides on their
// channels; a journal that cannot be written costs nothing but the journal.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  artifactsDir,
  isolatedHome,
  launchApp,
  play,
  readLog,
  shots,
  signInApp,
  sleep,
  speak,
  startDesktop,
  startService,
  toneAmplitudes,
  toneWav,
  waitFor,
} from './harness.mjs';

const MIC_HZ = 440;
const FAR_HZ = 1000;

// Seconds of samples per channel in a journal file, walking its records as they were appended.
function journalSeconds(file) {
  const bytes = readFileSync(file);
  assert.equal(bytes.subarray(0, 4).toString(), 'VJRN');
  const rate = bytes.readUInt32LE(8);
  let at = 22 + bytes.readUInt16LE(20) + 4;
  const samples = [0, 0];
  while (at + 16 <= bytes.length) {
    const magic = bytes.subarray(at, at + 4).toString();
    const a = bytes.readUInt32LE(at + 4);
    const b = bytes.readUInt32LE(at + 8);
    const payload = magic === 'SMPL' ? b * 2 : a;
    if (magic === 'SMPL') samples[a] += b;
    at += 12 + payload + 4;
  }
  return samples.map((n) => n / rate);
}

// Seconds of a channel in which its own tone is clearly there and the other side's is not.
function toneSeconds(wav, channel, hz, otherHz) {
  const own = toneAmplitudes(wav, channel, hz);
  const other = toneAmplitudes(wav, channel, otherHz);
  return own.filter((a, i) => a > 0.05 && a > 4 * other[i]).length / 10;
}

let desktop, service, app, main, home;

const click = (label) => main.locator(`button::-p-text(${label})`).click();
// As laid out on screen, lower-cased: captions are upper-cased by the style sheet.
const bodyText = () => main.evaluate(() => document.body.innerText.toLowerCase());
const dataDir = () => join(home, '.local/share/ru.vocadra.app');
const journals = () =>
  existsSync(join(dataDir(), 'journal'))
    ? readdirSync(join(dataDir(), 'journal')).filter((f) => f.endsWith('.vjr'))
    : [];
const readyCards = () =>
  main.evaluate(
    () =>
      [...document.querySelectorAll('.meeting-card')].filter((c) => c.innerText.includes('Готово')).length,
  );

async function launch() {
  app = await launchApp(desktop, home, {
    extraEnv: { VOCADRA_API_ORIGIN: service.origin, VOCADRA_SITE_ORIGIN: service.origin },
  });
}

// The call's length the offer of a left-behind recording names, in seconds, once the offer shows.
async function offeredSeconds() {
  const offer = await waitFor(
    'the offer of the recording',
    async () => /найдена незавершённая запись \(созвон, (\d+):(\d\d)\)/.exec(await bodyText()),
    60000,
  );
  return Number(offer[1]) * 60 + Number(offer[2]);
}

async function queueCall(...transcripts) {
  await service.api('DELETE', '/v1/test/transcripts');
  const queued = await service.api('POST', '/v1/test/transcripts', { transcripts });
  assert.ok(queued.status < 300, queued.text);
}

async function openCalls() {
  await click('Созвоны');
  await waitFor('the calls section', async () => (await bodyText()).includes('записи созвонов'));
}

// Starts a call from the section; resolves when it records.
async function startCall() {
  await click('Записать');
  await waitFor('the call recording', async () => (await bodyText()).includes('остановить · 0:0'));
}

async function keepWhatFailed(t) {
  if (t.passed || !app) return;
  const name = t.name.slice(0, 30).replace(/\W+/g, '-');
  writeFileSync(
    join(artifactsDir, `failed-recovery-${name}.log`),
    `${readLog(home)}\n--- service\n${service.log}`,
  );
  await main?.screenshot({ path: join(artifactsDir, `failed-recovery-${name}.png`) }).catch(() => {});
}

async function stopEverything() {
  await app?.stop().catch(() => {});
  await service?.stop();
  await desktop?.stop();
}

describe('recordings that outlive their program', () => {
  before(async () => {
    mkdirSync(artifactsDir, { recursive: true });
    desktop = await startDesktop();
    service = await startService(desktop.scratch, 'service');
    home = isolatedHome(desktop.scratch, 'user');
    await launch();
    main = await signInApp(app, service, 'recovery@example.com', {
      hasOnboarded: true,
      meetingConsentGiven: true,
    });
    await openCalls();
  });

  afterEach(keepWhatFailed);
  after(stopEverything);

  test('a call killed outright comes back at the next start and is sent as a processed meeting', async (t) => {
    await queueCall('Recovered from the journal.', 'Both sides are here.');
    const mic = toneWav(join(desktop.scratch, 'mic.wav'), MIC_HZ, 14);
    const far = toneWav(join(desktop.scratch, 'far.wav'), FAR_HZ, 14, 48000);
    await startCall();
    const started = Date.now();
    const playing = Promise.all([play(desktop, mic, 'mic_feed'), play(desktop, far, 'speakers')]);
    await sleep(10_000);
    app.proc.kill('SIGKILL');
    assert.deepEqual(await app.exited, { code: null, signal: 'SIGKILL' });
    const recordedFor = (Date.now() - started) / 1000;
    assert.equal(journals().length, 1, 'the journal is left behind');
    await playing;

    await launch();
    main = await app.page('main');
    const recovered = await offeredSeconds();
    t.diagnostic(`recorded for ${recordedFor.toFixed(1)} s, ${recovered} s offered back`);
    assert.ok(recovered >= 5 && recovered <= recordedFor + 1, `${recovered} s of ${recordedFor} s`);
    await shots(main, 'recovery-offer');

    await openCalls();
    await click('Отправить');
    await waitFor('the recovered call processed', async () => (await readyCards()) === 1, 90000);
    assert.ok(!(await bodyText()).includes('найдена незавершённая запись'), 'the offer is gone');
    // Delivered: the journal has done its work, the kept copy is what was sent.
    assert.deepEqual(journals(), []);
    const kept = readdirSync(join(dataDir(), 'audio')).filter((f) => f.endsWith('.wav'));
    assert.equal(kept.length, 1, kept.join());
    const wav = readFileSync(join(dataDir(), 'audio', kept[0]));
    assert.equal(wav.readUInt16LE(22), 2, 'a call is stereo');
    const left = toneSeconds(wav, 0, MIC_HZ, FAR_HZ);
    const right = toneSeconds(wav, 1, FAR_HZ, MIC_HZ);
    t.diagnostic(`the microphone's tone ${left} s on the left, the speakers' ${right} s on the right`);
    assert.ok(left >= 5, `${left} s of the microphone's tone on the left`);
    assert.ok(right >= 5, `${right} s of the speakers' tone on the right`);
    assert.match(readLog(home), /\[meeting\] recovered journal \d+: \d+ bytes/);
  });

  test('a journal that cannot be written: the call still records, uploads and is processed', async () => {
    // Root may write to a read-only folder, so the folder is replaced by a file: nothing can be created in it.
    rmSync(join(dataDir(), 'journal'), { recursive: true, force: true });
    writeFileSync(join(dataDir(), 'journal'), 'not a folder');
    await queueCall('Still recorded.', 'Without a journal.');
    await startCall();
    await Promise.all([
      play(desktop, toneWav(join(desktop.scratch, 'mic3.wav'), MIC_HZ, 3), 'mic_feed'),
      play(desktop, toneWav(join(desktop.scratch, 'far3.wav'), FAR_HZ, 3, 48000), 'speakers'),
    ]);
    await click('Остановить');
    await waitFor('the countdown bar', async () =>
      (await bodyText()).includes('отправка на расшифровку через'),
    );
    await click('Отправить');
    await waitFor('the second call processed', async () => (await readyCards()) === 2, 90000);
    const off = readLog(home)
      .split('\n')
      .filter((l) => l.includes('[meeting] journal off:'));
    assert.equal(off.length, 1, off.join('\n'));
    assert.match(off[0], /cannot create folder .*journal/);
    rmSync(join(dataDir(), 'journal'));
  });

  test('a hang-up signal while a call records ends the program in order; the call is offered and can be deleted', async () => {
    await startCall();
    await Promise.all([
      play(desktop, toneWav(join(desktop.scratch, 'mic2.wav'), MIC_HZ, 2), 'mic_feed'),
      play(desktop, toneWav(join(desktop.scratch, 'far2.wav'), FAR_HZ, 2, 48000), 'speakers'),
    ]);
    app.proc.kill('SIGHUP');
    assert.deepEqual(await Promise.race([app.exited, sleep(20000).then(() => null)]), {
      code: 0,
      signal: null,
    });
    const [left] = journals();
    const [mic, far] = journalSeconds(join(dataDir(), 'journal', left));
    assert.ok(mic >= 1.5 && far >= 1.5, `${mic} s and ${far} s journaled`);

    await launch();
    main = await app.page('main');
    await waitFor('the offer of the recording', async () =>
      (await bodyText()).includes('найдена незавершённая запись (созвон, 0:0'),
    );
    await openCalls();
    await click('Удалить');
    await waitFor('the offer gone', async () => !(await bodyText()).includes('незавершённая запись'));
    assert.deepEqual(journals(), []);
    assert.equal(await readyCards(), 2, 'nothing was sent');
    assert.match(readLog(home), new RegExp(`\\[meeting\\] journal ${left.replace('.vjr', '')} discarded`));
  });

  // Last: the desktop session is gone for good.
  test('the session bus going away while a call records ends the program with code 1, the journal kept', async () => {
    await startCall();
    await Promise.all([
      play(desktop, toneWav(join(desktop.scratch, 'mic4.wav'), MIC_HZ, 2), 'mic_feed'),
      play(desktop, toneWav(join(desktop.scratch, 'far4.wav'), FAR_HZ, 2, 48000), 'speakers'),
    ]);
    desktop.stopBus();
    const ended = await Promise.race([app.exited, sleep(20000).then(() => null)]);
    app = null;
    assert.deepEqual(ended, { code: 1, signal: null });
    assert.match(readLog(home), /\[shell\] the session bus is gone/);
    const [left] = journals();
    const [mic, far] = journalSeconds(join(dataDir(), 'journal', left));
    assert.ok(mic >= 1.5 && far >= 1.5, `${mic} s and ${far} s journaled`);
  });
});

// The way a user meets it: the recording notice accepted in its dialog in an earlier run, the call started
// with "Записать" in "Созвоны", someone speaking for 12 s, the program killed, then started again with the
// session it kept. The recording waits for the user's choice, however long the start-up takes to settle.
describe('a call killed mid-recording, started the way a user starts one', () => {
  // What the service was asked to do with meetings (creating, uploading, finalising) so far.
  const meetingRequests = () =>
    service.log.split('\n').filter((l) => /\b(POST|PUT) \/v1\/meeting\b/.test(l) && !l.includes('/status'));
  const sendingLines = (log) =>
    log.split('\n').filter((l) => /\[meeting\] (recovered journal|upload|journal \d+ discarded)/.test(l));

  before(async () => {
    mkdirSync(artifactsDir, { recursive: true });
    desktop = await startDesktop({ windowManager: true });
    service = await startService(desktop.scratch, 'service');
    home = isolatedHome(desktop.scratch, 'user');
  });
  afterEach(keepWhatFailed);
  after(stopEverything);

  test('is offered at the next start and sent only once "Отправить" is pressed', async (t) => {
    await launch();
    main = await signInApp(app, service, 'killed@example.com', { hasOnboarded: true });
    await openCalls();
    await click('Записать');
    await click('Понятно, записывать');
    await waitFor('the first call recording', async () => (await bodyText()).includes('остановить · 0:01'));
    await click('Остановить');
    await click('Отмена');
    await waitFor('the first call given up', async () => journals().length === 0);
    await app.stop();

    const speech = await speak(
      join(desktop.scratch, 'speech.wav'),
      'Good morning everyone. Let us go through the plan for the next release, the budget for the ' +
        'second quarter, and who takes the open tasks. Anna starts with the design review on Monday.',
    );
    await launch();
    main = await app.page('main');
    await openCalls();
    await startCall();
    assert.ok(!(await bodyText()).includes('понятно, записывать'), 'the notice was accepted before');
    const started = Date.now();
    const speaking = play(desktop, speech, 'mic_feed');
    await sleep(12_000);
    app.proc.kill('SIGKILL');
    assert.deepEqual(await app.exited, { code: null, signal: 'SIGKILL' });
    const recordedFor = (Date.now() - started) / 1000;
    assert.equal(journals().length, 1, 'the journal is left behind');
    await speaking;

    await queueCall('Recovered after the kill.', 'Nobody else spoke.');
    const logBefore = readLog(home).length;
    const requestsBefore = meetingRequests().length;
    await launch();
    main = await app.page('main');
    const offered = await offeredSeconds();
    t.diagnostic(`recorded for ${recordedFor.toFixed(1)} s, ${offered} s offered back`);
    assert.ok(offered >= 9 && offered <= recordedFor + 1, `${offered} s of ${recordedFor} s`);
    // Long enough for anything the start-up does by itself: the sign-in steps, the lists and their polls.
    await sleep(5000);
    await openCalls();
    assert.match(await bodyText(), /найдена незавершённая запись \(созвон/, 'the offer waits for the user');
    assert.deepEqual(sendingLines(readLog(home).slice(logBefore)), [], 'nothing sent before the choice');
    assert.deepEqual(meetingRequests().slice(requestsBefore), [], 'the service was asked for nothing');
    assert.equal(journals().length, 1);

    await click('Отправить');
    await waitFor('the recovered call processed', async () => (await readyCards()) === 1, 90000);
    assert.ok(!(await bodyText()).includes('найдена незавершённая запись'), 'the offer is gone');
    const sent = sendingLines(readLog(home).slice(logBefore));
    assert.match(sent[0] ?? '', /recovered journal \d+/, sent.join('\n'));
    assert.match(sent.at(-1) ?? '', /journal \d+ discarded/, sent.join('\n'));
    assert.deepEqual(journals(), []);
    // The meeting the killed recording had opened waited for audio that came under the new one: it is
    // gone, and the list the service gives holds the recovered call alone.
    await click('История');
    await openCalls();
    await waitFor('the list read again', async () => (await readyCards()) === 1);
    const cards = await main.evaluate(() =>
      [...document.querySelectorAll('.meeting-card')].map((c) => c.innerText),
    );
    assert.equal(cards.length, 1, cards.join('\n---\n'));
  });
});
