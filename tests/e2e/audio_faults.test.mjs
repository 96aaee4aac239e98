// The sound system failing under a recording, on a real PulseAudio: the server restarted in the middle of a
// call, the microphone's device removed and brought back, the default output switched to a headset, and a
// dictation whose microphone goes away. Driven through the backend commands, as the pages drive them.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  artifactsDir,
  invoke,
  isolatedHome,
  launchApp,
  play,
  readLog,
  sleep,
  startDesktop,
  toneAmplitudes,
  toneWav,
  waitFor,
} from './harness.mjs';

const MIC_HZ = 440;
const FAR_HZ = 1000;
const HEADSET_HZ = 1500;
const REMAP = [
  'module-remap-source',
  'source_name=virtual_mic',
  'master=mic_feed.monitor',
  `source_properties='device.description="Virtual Microphone"'`,
];

// The 100 ms windows of a channel in which the tone at `hz` is clearly there.
const heard = (wav, channel, hz) => toneAmplitudes(wav, channel, hz).map((a) => a > 0.05);
const seconds = (windows) => windows.filter(Boolean).length / 10;
// The first window at or after `from` in which the tone is there, -1 when none.
const onsetAfter = (windows, from) => windows.findIndex((on, i) => on && i >= from);

describe('audio faults', () => {
  let desktop,
    app,
    main,
    recorded = 0;

  const mic = (name, hz, s) =>
    play(desktop, toneWav(join(desktop.scratch, `${name}.wav`), hz, s), 'mic_feed');
  const far = (name, hz, s, sink = 'speakers') =>
    play(desktop, toneWav(join(desktop.scratch, `${name}.wav`), hz, s, 48000), sink);

  // Takes the virtual microphone's source away, as unplugging a headset does.
  async function unloadMicrophone() {
    const modules = (await desktop.pactl('list', 'short', 'modules')).split('\n');
    const remap = modules.find((l) => l.includes('module-remap-source'));
    await desktop.pactl('unload-module', remap.split('\t')[0]);
  }

  // Stops the call and returns its WAV as the app keeps it, with its wall time in seconds.
  async function stopCall(startedAt) {
    const stopped = await invoke(main, 'meeting_stop');
    const wall = (Date.now() - startedAt) / 1000;
    assert.equal(stopped.ok, true, JSON.stringify(stopped));
    const id = `fault-${++recorded}`;
    assert.deepEqual(await invoke(main, 'meeting_save_audio', { meetingId: id }), { ok: true, value: null });
    const wav = readFileSync(join(app.home, `.local/share/ru.vocadra.app/audio/${id}.wav`));
    return { wav, wall, durationSec: stopped.value.durationSec };
  }

  before(async () => {
    desktop = await startDesktop();
    app = await launchApp(desktop, isolatedHome(desktop.scratch, 'user'));
    main = await app.page('main');
  });
  afterEach((t) => {
    if (t.passed) return;
    mkdirSync(artifactsDir, { recursive: true });
    writeFileSync(
      join(artifactsDir, `failed-audio-faults-${t.name.slice(0, 30).replace(/\W+/g, '-')}.log`),
      readLog(app.home),
    );
  });
  after(async () => {
    await app?.stop();
    await desktop?.stop();
  });

  test('a call goes on through a restart of the sound server, both sides in step', async (t) => {
    const startedAt = Date.now();
    assert.deepEqual(await invoke(main, 'meeting_start', { source: 'CALL' }), { ok: true, value: null });
    await Promise.all([mic('before-mic', MIC_HZ, 2.5), far('before-far', FAR_HZ, 2.5)]);
    await desktop.restartPulse();
    await waitFor(
      'both sides back',
      () =>
        /microphone .*after \d+ ms/.test(readLog(app.home)) &&
        /system audio .*after \d+ ms/.test(readLog(app.home)),
      15000,
    );
    await Promise.all([mic('after-mic', MIC_HZ, 2.5), far('after-far', FAR_HZ, 2.5)]);
    const { wav, wall, durationSec } = await stopCall(startedAt);

    const left = heard(wav, 0, MIC_HZ);
    const right = heard(wav, 1, FAR_HZ);
    const shape = (w) => w.map(Number).join('');
    t.diagnostic(
      `${durationSec.toFixed(1)} s recorded over ${wall.toFixed(1)} s; left ${shape(left)}; right ${shape(right)}`,
    );
    // Both tones on both sides: before the restart, silence while the server was away, and after it. (The
    // virtual devices deliver nothing while nothing plays, so the recording is shorter than the wall time by
    // those idle moments; the restart itself is kept as silence.)
    assert.ok(
      seconds(left) >= 4.5 && seconds(right) >= 4.5,
      `${seconds(left)} s and ${seconds(right)} s of tone`,
    );
    const leftGap = left.indexOf(false, left.indexOf(true));
    const leftAgain = onsetAfter(left, leftGap);
    const rightAgain = onsetAfter(right, right.indexOf(false, right.indexOf(true)));
    assert.ok(leftAgain - leftGap >= 10, `the restart kept as ${(leftAgain - leftGap) / 10} s of silence`);
    assert.ok(
      Math.abs(leftAgain - rightAgain) <= 3,
      `left again at ${leftAgain / 10} s, right at ${rightAgain / 10} s`,
    );
    assert.ok(durationSec >= 6, `${durationSec} s`);

    // A dictation after such a call opens the microphone on the new server and keeps what it hears.
    assert.deepEqual(await invoke(main, 'start_recording'), { ok: true, value: null });
    await mic('after-call-dictation', MIC_HZ, 1.2);
    const dictated = await invoke(main, 'stop_recording');
    assert.equal(dictated.ok, true, JSON.stringify(dictated));
    assert.ok(dictated.value.durationSec >= 1, JSON.stringify(dictated.value));
  });

  test('the microphone removed and brought back: the call records it again', async () => {
    const startedAt = Date.now();
    assert.deepEqual(await invoke(main, 'meeting_start', { source: 'IN_PERSON' }), { ok: true, value: null });
    await mic('first', MIC_HZ, 1.5);
    await unloadMicrophone();
    await waitFor('the loss logged', () => /microphone lost .*reopening/.test(readLog(app.home)), 10000);
    await sleep(1500);
    await desktop.pactl('load-module', ...REMAP);
    await waitFor('the microphone back', () => /microphone back after \d+ ms/.test(readLog(app.home)), 10000);
    // A remapped source just loaded passes nothing on for a moment (in the sound server, before any client).
    await sleep(1000);
    await mic('second', MIC_HZ, 1.5);
    const { wav } = await stopCall(startedAt);
    // The tone before the removal, silence for the time without the device, the tone after it.
    const windows = heard(wav, 0, MIC_HZ);
    const firstEnd = windows.indexOf(false, windows.indexOf(true));
    const again = onsetAfter(windows, firstEnd);
    assert.ok(
      again - firstEnd >= 15,
      `${(again - firstEnd) / 10} s between the tones: ${windows.map(Number).join('')}`,
    );
    assert.ok(seconds(windows) >= 2.5, `${seconds(windows)} s of tone`);
  });

  test('the default output switched to a headset during a call: the other side follows it', async () => {
    await desktop.pactl('load-module', 'module-null-sink', 'sink_name=headset', 'rate=48000', 'channels=2');
    const startedAt = Date.now();
    const before = readLog(app.home).length;
    assert.deepEqual(await invoke(main, 'meeting_start', { source: 'CALL' }), { ok: true, value: null });
    await far('speakers-tone', FAR_HZ, 2);
    await desktop.pactl('set-default-sink', 'headset');
    await waitFor(
      'the switch logged',
      () =>
        /system audio interrupted \(.*default playback device is now headset\), reopened/.test(
          readLog(app.home).slice(before),
        ),
      5000,
    );
    await far('headset-tone', HEADSET_HZ, 2, 'headset');
    const { wav } = await stopCall(startedAt);
    assert.ok(seconds(heard(wav, 1, FAR_HZ)) >= 1.5, 'the speakers before the switch');
    assert.ok(seconds(heard(wav, 1, HEADSET_HZ)) >= 1.5, 'the headset after it');
    const switches = readLog(app.home)
      .slice(before)
      .split('\n')
      .filter((l) => l.includes('[meeting] system audio'));
    assert.equal(switches.length, 1, switches.join('\n'));
    await desktop.pactl('set-default-sink', 'speakers');
  });

  test('a dictation whose microphone goes away says so, and the next one records again', async () => {
    await main.evaluate(() => {
      window.__micErrors = [];
      window.__vocadra__.listen('recording:error', (e) => window.__micErrors.push(e));
    });
    assert.deepEqual(await invoke(main, 'start_recording'), { ok: true, value: null });
    await mic('dictation-1', MIC_HZ, 1);
    await unloadMicrophone();
    const [error] = await waitFor('the microphone error', () =>
      main.evaluate(() => (window.__micErrors.length ? window.__micErrors : null)),
    );
    assert.equal(error.code, 'mic_stream_failed');
    assert.match(error.message, /^stream error: /);
    await invoke(main, 'stop_recording');
    await desktop.pactl('load-module', ...REMAP);

    assert.deepEqual(await invoke(main, 'start_recording'), { ok: true, value: null });
    await mic('dictation-2', MIC_HZ, 1);
    const stopped = await invoke(main, 'stop_recording');
    assert.equal(stopped.ok, true, JSON.stringify(stopped));
    assert.ok(stopped.value.durationSec > 0.8, JSON.stringify(stopped.value));
    assert.equal((await main.evaluate(() => window.__micErrors)).length, 1);
  });
});
