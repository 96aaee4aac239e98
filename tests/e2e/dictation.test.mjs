// A dictation as a user makes one: signed in against the reference service, right Alt held over another
// application while the microphone hears something, released — the recognised text lands in that
// application, the user's clipboard comes back, the HUD was on screen meanwhile and the history keeps it.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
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
  startDesktop,
  startService,
  startTool,
  tool,
  toneWav,
  waitFor,
} from './harness.mjs';

// For whoever looks at the screens: the page in both themes.
// What the speakers play, as 48 kHz mono samples, from the default sink's monitor.
function listenToSpeakers(desktop) {
  const chunks = [];
  const proc = spawn(
    'parec',
    [
      '-d',
      'speakers.monitor',
      '--latency-msec=20',
      '--raw',
      '--format=s16le',
      '--rate=48000',
      '--channels=1',
    ],
    {
      env: desktop.env,
      stdio: ['ignore', 'pipe', 'ignore'],
    },
  );
  proc.stdout.on('data', (c) => chunks.push(c));
  return async () => {
    proc.kill('SIGTERM');
    await new Promise((r) => (proc.exitCode !== null ? r() : proc.on('exit', r)));
    const bytes = Buffer.concat(chunks);
    const samples = new Float32Array(bytes.length >> 1);
    for (let i = 0; i < samples.length; i++) samples[i] = bytes.readInt16LE(i * 2) / 32768;
    return samples;
  };
}

// The strongest amplitude of one frequency over 20 ms windows (Goertzel).
function strongest(samples, hz, rate = 48000) {
  const size = rate / 50;
  const k = 2 * Math.cos((2 * Math.PI * hz) / rate);
  let best = 0;
  for (let start = 0; start + size <= samples.length; start += size / 2) {
    let s1 = 0;
    let s2 = 0;
    for (let i = start; i < start + size; i++) {
      const s0 = samples[i] + k * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    best = Math.max(best, (2 * Math.sqrt(Math.max(0, s1 * s1 + s2 * s2 - k * s1 * s2))) / size);
  }
  return best;
}

describe('dictation', () => {
  let desktop, service, app, main;

  async function signIn(on, email, settings) {
    main = await signInApp(app, on, email, settings);
  }

  before(async () => {
    mkdirSync(artifactsDir, { recursive: true });
    desktop = await startDesktop();
    service = await startService(desktop.scratch, 'service');
    app = await launchApp(desktop, isolatedHome(desktop.scratch, 'user'), {
      extraEnv: { VOCADRA_API_ORIGIN: service.origin, VOCADRA_SITE_ORIGIN: service.origin },
    });
    await signIn(service, 'dictation@example.com', {
      hasOnboarded: true,
      micDeviceId: 'Virtual Microphone',
      readySound: 'soft',
      // Above the default, so the double tap's first tap stays too short even when a busy
      // machine hands its events to the page late.
      minDurationSec: 0.6,
    });
  });

  afterEach(async (t) => {
    if (!t.passed && app) writeFileSync(join(artifactsDir, 'failed-dictation.log'), readLog(app.home));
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
      const speakers = listenToSpeakers(desktop);
      await tool(desktop, 'xkey', ['-Alt_R']);

      const pasted = await target.waitFor('pasted text', (l) => 'paste' in l);
      // The service's clean-up ends the sentence.
      assert.equal(pasted.paste, 'Привет, мир. ');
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
      // The soft ready sound: one 880 Hz tone at a gain of 0.12 on the default sink. The page opens its audio
      // output for it, which can take a moment on a busy machine: the speakers are heard a while longer.
      await new Promise((r) => setTimeout(r, 2000));
      const heard = await speakers();
      const at880 = strongest(heard, 880);
      assert.ok(at880 > 0.05, `880 Hz at ${at880.toFixed(4)} of full scale`);
      assert.ok(at880 > 10 * strongest(heard, 660), 'a tone, not noise');
      await shots(main, 'dictation-history');
      // The card's copy button puts the text on the desktop's clipboard for other programs.
      await main.locator('button[aria-label="Копировать"]').click();
      await waitFor('the copied text on the clipboard', async () => {
        const { clipboard } = JSON.parse(await tool(desktop, 'xtarget', ['--read-clipboard']));
        return clipboard === 'Привет, мир.';
      });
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

  test('a double tap locks the recording: what is said after the second press is typed', async () => {
    await service.api('DELETE', '/v1/test/transcripts');
    await service.api('POST', '/v1/test/transcripts', { transcripts: ['Locked dictation works'] });
    const target = startTool(desktop, 'xtarget');
    try {
      await target.waitFor('target focused', (l) => l.ready);
      await main.evaluate(() => {
        window.__starts = 0;
        window.__last = null;
        window.__vocadra__.listen('pipeline:state', (state) => {
          if (state.phase === 'recording' && state.elapsedMs === 0) window.__starts += 1;
          window.__last = state;
        });
      });
      // Two short taps within 320 ms: the second one's release locks instead of stopping.
      await tool(desktop, 'xkey', [
        '+Alt_R',
        'sleep:60',
        '-Alt_R',
        'sleep:120',
        '+Alt_R',
        'sleep:60',
        '-Alt_R',
      ]);
      // Speaking starts once the locked recording runs: the first tap's one is dropped without a word.
      await waitFor('the locked recording', () =>
        main.evaluate(() => window.__starts === 2 && window.__last?.phase === 'recording'),
      );
      await play(desktop, toneWav(join(desktop.scratch, 'locked.wav'), 440, 1.5), 'mic_feed');
      assert.equal(target.lines().filter((l) => 'paste' in l).length, 0, 'nothing is sent while locked');
      await tool(desktop, 'xkey', ['+Alt_R', 'sleep:60', '-Alt_R']);
      const pasted = await target.waitFor('pasted text', (l) => 'paste' in l);
      assert.equal(pasted.paste, 'Locked dictation works. ');
      const latest = await waitFor('the locked dictation in the history', async () => {
        const items = JSON.parse(await main.evaluate(() => localStorage.getItem('vocadra-history'))).state
          .items;
        return items[0]?.cleanedText === 'Locked dictation works.' ? items[0] : null;
      });
      assert.ok(latest.durationSec > 1.4, `recorded ${latest.durationSec} s`);
    } finally {
      await target.stop();
    }
  });

  test('a dictation no window takes stays on the clipboard, the HUD says so and the history marks it', async () => {
    await service.api('DELETE', '/v1/test/transcripts');
    await service.api('POST', '/v1/test/transcripts', { transcripts: ['Не потеряй меня'] });
    const deaf = startTool(desktop, 'xtarget', ['--deaf']);
    try {
      await deaf.waitFor('target focused', (l) => l.ready);
      const hud = await app.page('hud');
      await tool(desktop, 'xkey', ['+Alt_R']);
      await play(desktop, toneWav(join(desktop.scratch, 'deaf.wav'), 440, 1), 'mic_feed');
      await tool(desktop, 'xkey', ['-Alt_R']);
      await waitFor('the HUD message', () =>
        hud.evaluate(() => document.body.innerText.includes('Текст скопирован — вставьте Ctrl+V')),
      );
      await shots(hud, 'dictation-hud-not-pasted');
      const { clipboard } = JSON.parse(await tool(desktop, 'xtarget', ['--read-clipboard']));
      assert.equal(clipboard, 'Не потеряй меня. ');
      const items = await main.evaluate(
        () => JSON.parse(localStorage.getItem('vocadra-history')).state.items,
      );
      assert.equal(items[0].cleanedText, 'Не потеряй меня.');
      assert.equal(items[0].notPasted, true);
      await main.locator('::-p-text(Не вставлено)').wait();
      // The message stays a few seconds; the next dictation can start once it is gone.
      await waitFor('the HUD message gone', async () =>
        hud.evaluate(() => !document.body.innerText.includes('Текст скопирован')),
      );
    } finally {
      await deaf.stop();
    }
  });

  test('with the HUD switched off in the settings the dictation works and the HUD never shows', async () => {
    // As a user does it: "Настройки" → "Запись" → the HUD switch; its rows fold away with it.
    const click = (label, tag = 'button') => main.locator(`${tag}::-p-text(${label})`).click();
    await click('Настройки');
    await shots(main, 'settings-general');
    await click('Запись');
    await shots(main, 'settings-recording');
    await main.locator('::-p-aria([name="Индикатор записи (HUD)"][role="switch"])').click();
    await waitFor('the HUD rows folded away', () =>
      main.evaluate(
        () => ![...document.querySelectorAll('[role=radio]')].some((r) => r.textContent === 'Точки'),
      ),
    );
    const stored = await main.evaluate(() => JSON.parse(localStorage.getItem('vocadra-settings')).state);
    assert.equal(stored.showHud, false);
    await main.keyboard.press('Escape');
    await service.api('DELETE', '/v1/test/transcripts');
    await service.api('POST', '/v1/test/transcripts', { transcripts: ['Без окна'] });
    const target = startTool(desktop, 'xtarget');
    try {
      await target.waitFor('target focused', (l) => l.ready);
      const visible = async () => (await app.windows()).filter((w) => w.viewable).length;
      const before = await visible();
      await tool(desktop, 'xkey', ['+Alt_R']);
      const shownWhileRecording = [];
      for (let i = 0; i < 6; i++) {
        shownWhileRecording.push(await visible());
        await new Promise((r) => setTimeout(r, 200));
      }
      await play(desktop, toneWav(join(desktop.scratch, 'no-hud.wav'), 440, 1), 'mic_feed');
      await tool(desktop, 'xkey', ['-Alt_R']);
      const pasted = await target.waitFor('pasted text', (l) => 'paste' in l);
      assert.equal(pasted.paste, 'Без окна. ');
      assert.deepEqual(shownWhileRecording, Array(6).fill(before), 'no window came up');
      assert.equal(await visible(), before);
    } finally {
      await target.stop();
    }
  });
  // Last, as it restarts the app against another service: real recognition, the whole way from the
  // microphone. espeak-ng is a hard speaker for a model of human voices, so half the words is the bar.
  test('with real recognition, English spoken into the microphone comes back as text', async () => {
    const speech = await startService(desktop.scratch, 'speech', ['--engine', 'pocketsphinx']);
    try {
      const engine = await speech.api('GET', '/v1/test/engine');
      assert.equal(engine.json?.name, 'pocketsphinx', engine.text);
      await app.stop();
      app = await launchApp(desktop, app.home, {
        extraEnv: { VOCADRA_API_ORIGIN: speech.origin, VOCADRA_SITE_ORIGIN: speech.origin },
      });
      // The stored session belongs to the other service, which turns it away: the sign-in screen
      // comes first, as with a fresh start.
      await signIn(speech, 'speech@example.com');

      const sentence = 'i would like a cup of coffee';
      const wav = join(desktop.scratch, 'sentence.wav');
      await new Promise((resolve, reject) =>
        spawn('espeak-ng', ['-v', 'en-us', '-s', '140', '-p', '30', '-w', wav, sentence], { stdio: 'ignore' })
          .on('error', reject)
          .on('exit', (code) =>
            code === 0 ? resolve() : reject(new Error(`espeak-ng exited with ${code}`)),
          ),
      );
      const target = startTool(desktop, 'xtarget');
      try {
        await target.waitFor('target focused', (l) => l.ready);
        await main.evaluate(() => {
          window.__recording = false;
          window.__vocadra__.listen('pipeline:state', (state) => {
            if (state.phase === 'recording') window.__recording = true;
          });
        });
        await tool(desktop, 'xkey', ['+Alt_R']);
        await waitFor('recording', () => main.evaluate(() => window.__recording));
        await play(desktop, wav, 'mic_feed');
        await tool(desktop, 'xkey', ['-Alt_R']);
        const { paste } = await target.waitFor('pasted text', (l) => 'paste' in l);
        const heard = new Set(paste.toLowerCase().match(/[a-z']+/g) ?? []);
        const hits = sentence.split(' ').filter((w) => heard.has(w));
        assert.ok(hits.length * 2 >= sentence.split(' ').length, `heard "${paste}"`);
      } finally {
        await target.stop();
      }
    } finally {
      await speech.stop();
    }
  });
});
