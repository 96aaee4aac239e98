// Recording as a user meets it: the app records the (virtual) microphone while a tone plays into it,
// shows live levels in the HUD page, and records a call from the microphone and the speakers.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { invoke, isolatedHome, launchApp, readLog, sleep, startDesktop, play, toneWav } from './harness.mjs';

// Frequency of the tone in one channel of a 16-bit WAV: upward zero crossings between the first and the
// last loud sample (the recording starts and ends with silence).
function channelFrequency(wav, channels, channel, rate) {
  const frames = (wav.length - 44) / (2 * channels);
  const at = (i) => wav.readInt16LE(44 + (i * channels + channel) * 2);
  let start = -1;
  let end = -1;
  for (let i = 0; i < frames; i++)
    if (Math.abs(at(i)) > 4000) {
      if (start < 0) start = i;
      end = i;
    }
  let first = -1;
  let last = -1;
  let crossings = 0;
  for (let i = Math.max(start, 1); i <= end; i++)
    if (at(i - 1) < 0 && at(i) >= 0) {
      if (first < 0) first = i;
      else crossings++;
      last = i;
    }
  return first < 0 || last === first ? 0 : (crossings * rate) / (last - first);
}

describe('audio', () => {
  let desktop;
  let app;

  before(async () => {
    desktop = await startDesktop();
    app = await launchApp(desktop, isolatedHome(desktop.scratch, 'user'));
  });
  after(async () => {
    await app?.stop();
    await desktop?.stop();
  });

  test('a dictation records the chosen microphone with live levels in the HUD', async () => {
    const main = await app.page('main');
    const devices = await invoke(main, 'list_input_devices');
    assert.equal(devices.ok, true);
    assert.ok(devices.value.includes('Virtual Microphone'), JSON.stringify(devices.value));
    assert.deepEqual(await invoke(main, 'set_input_device', { name: 'Virtual Microphone' }), {
      ok: true,
      value: null,
    });

    const hud = await app.page('hud');
    await hud.evaluate(() => {
      window.__levels = [];
      window.__vocadra__.listen('audio:level', (level) => window.__levels.push(level));
    });
    const tone = toneWav(join(desktop.scratch, 'a440.wav'), 440, 1.5);
    assert.deepEqual(await invoke(main, 'start_recording'), { ok: true, value: null });
    await play(desktop, tone, 'mic_feed');
    await sleep(200);
    const stopped = await invoke(main, 'stop_recording');
    assert.equal(stopped.ok, true, JSON.stringify(stopped));
    assert.equal(stopped.value.sampleRate, 44100);
    assert.ok(
      stopped.value.durationSec > 1.2 && stopped.value.durationSec < 4,
      JSON.stringify(stopped.value),
    );
    assert.deepEqual(await invoke(main, 'stop_recording'), { ok: false, value: 'not_recording' });

    const levels = await hud.evaluate(() => window.__levels);
    assert.ok(levels.length > 10, `only ${levels.length} level events`);
    assert.ok(levels.every((l) => typeof l === 'number' && l >= 0 && l <= 1));
    // The tone's RMS is about 0.35 of full scale, three times that caps at 1.
    assert.ok(Math.max(...levels) > 0.9, `loudest level ${Math.max(...levels)}`);
    assert.match(readLog(app.home), /\[audio\] stop: \d+ samples, \d+\.\d\ds @ 44100 Hz/);
  });

  test('a call records the microphone and what the speakers play as a 16 kHz stereo WAV', async () => {
    const main = await app.page('main');
    assert.deepEqual(await invoke(main, 'meeting_start', { source: 'CALL' }), { ok: true, value: null });
    await Promise.all([
      play(desktop, toneWav(join(desktop.scratch, 'mic.wav'), 440, 1.2), 'mic_feed'),
      play(desktop, toneWav(join(desktop.scratch, 'far.wav'), 1000, 1.2, 48000), 'speakers'),
    ]);
    await sleep(200);
    const stopped = await invoke(main, 'meeting_stop');
    assert.equal(stopped.ok, true, JSON.stringify(stopped));
    // The recording's journal on disk is named last, until the recording is delivered.
    assert.deepEqual(Object.keys(stopped.value), [
      'durationSec',
      'fileSize',
      'channelLayout',
      'sampleRate',
      'journalId',
    ]);
    assert.match(stopped.value.journalId, /^\d+$/);
    assert.equal(stopped.value.channelLayout, 'stereo');
    assert.equal(stopped.value.sampleRate, 16000);
    // 44-byte header, then 16000 frames a second of two 16-bit samples.
    const frames = (stopped.value.fileSize - 44) / 4;
    assert.ok(Number.isInteger(frames) && frames / 16000 > 1, JSON.stringify(stopped.value));
    // The recording kept on disk holds the microphone on the left and the speakers on the right.
    assert.deepEqual(await invoke(main, 'meeting_save_audio', { meetingId: 'call-1' }), {
      ok: true,
      value: null,
    });
    const saved = readFileSync(join(app.home, '.local/share/ru.vocadra.app/audio/call-1.wav'));
    assert.equal(saved.length, stopped.value.fileSize);
    assert.equal(saved.readUInt16LE(22), 2);
    assert.equal(saved.readUInt32LE(24), 16000);
    const left = channelFrequency(saved, 2, 0, 16000);
    const right = channelFrequency(saved, 2, 1, 16000);
    assert.ok(Math.abs(left - 440) < 10, `left channel at ${left} Hz`);
    assert.ok(Math.abs(right - 1000) < 20, `right channel at ${right} Hz`);
    assert.deepEqual(await invoke(main, 'audio_stats'), {
      ok: true,
      value: { count: 1, bytes: saved.length, keptDictations: 0, keptDictationBytes: 0 },
    });
    assert.deepEqual(await invoke(main, 'clear_audio'), { ok: true, value: { keptDictations: 0 } });
    assert.deepEqual(await invoke(main, 'audio_stats'), {
      ok: true,
      value: { count: 0, bytes: 0, keptDictations: 0, keptDictationBytes: 0 },
    });

    const log = readLog(app.home);
    assert.match(log, /\[meeting\] start source=CALL\n/);
    assert.match(
      log,
      /\[meeting\] loopback mix format: 2 ch, 48000 Hz, 32-bit, float=true, decodable=true\n/,
    );
    assert.match(log, /\[meeting\] encoded WAV \d+ bytes @ 16000 Hz\n/);
  });
});
