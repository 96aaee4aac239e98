// Latency of a whole dictation as a user feels it, against the reference service whose scripted engine
// answers at once: right Alt held over another X client and released, until the text has arrived in that
// client, with where the time goes on the way; and from the press to the microphone's first buffer.
// Usage: node tests/bench/dictation_latency.mjs [dictations]   (default 20, after one warm-up dictation)
//
// Every point is a wall-clock time on this machine, in milliseconds since the epoch:
//   press, release           xkey, just before it sends the key to the X server
//   first buffer             the app's log: the recorder's line for the first buffer of samples
//   "dictation:stop"         a listener in the main page (performance.timeOrigin + performance.now())
//   stop_recording resolved  the answer to the page's stop_recording call as the page's channel receives it
//   request received         the service's log line when /v1/dictate has read the whole upload (its stamp
//                            has whole milliseconds, cut off: the middle of that millisecond is taken)
//   "dictate:done"           a listener in the main page
//   paste sent               the page's paste call as it leaves through the page's channel
//   Ctrl+V delivered         xtarget, when it reads the key press of the paste
//   text received            xtarget, when the converted CLIPBOARD text has arrived
import { spawn } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Readable } from 'node:stream';
import {
  buildDir,
  invoke,
  isolatedHome,
  launchApp,
  readLog,
  sleep,
  startDesktop,
  startService,
  startTool,
  tool,
  waitFor,
} from '../e2e/harness.mjs';

const dictations = Number(process.argv[2] ?? 20);
const holdMs = 1000;
// The first dictation after start and the one after idle are held longer: their microphone may open late
// enough that a 1 s one captures too little to be sent, and the benchmark needs their text as well.
const longHoldMs = 3000;
const resultsFile = join(buildDir, 'bench-dictation.json');

const stages = [
  ['release', 'stopEvent', 'release → "dictation:stop" in the page'],
  ['stopEvent', 'stopResolved', '→ stop_recording resolved in the page'],
  ['stopResolved', 'requestReceived', '→ request received by the service'],
  ['requestReceived', 'doneEvent', '→ "dictate:done" in the page'],
  ['doneEvent', 'pasteSent', '→ paste sent by the page'],
  ['pasteSent', 'keyDelivered', '→ Ctrl+V delivered to the client'],
  ['keyDelivered', 'textReceived', '→ text received by the client'],
];

function quantile(values, q) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (sorted.length - 1) * q;
  const below = Math.floor(at);
  return sorted[below] + (sorted[Math.min(below + 1, sorted.length - 1)] - sorted[below]) * (at - below);
}

function summary(values) {
  return {
    median: quantile(values, 0.5),
    p90: quantile(values, 0.9),
    min: Math.min(...values),
    max: Math.max(...values),
    n: values.length,
  };
}

const ms = (value) => `${value.toFixed(1)} ms`;
const describe = (s) =>
  `median ${ms(s.median)}, p90 ${ms(s.p90)}, min ${ms(s.min)}, max ${ms(s.max)}, n ${s.n}`;

// The page's own clock against this process's: the page's reading must fall between two of ours, or the
// page-side points cannot be set against xkey's and xtarget's.
async function checkPageClock(page) {
  for (let attempt = 0; attempt < 5; attempt++) {
    const before = Date.now();
    const inPage = await page.evaluate(() => performance.timeOrigin + performance.now());
    const after = Date.now();
    if (inPage >= before - 1 && inPage <= after + 1) return;
  }
  throw new Error("the page's clock does not agree with the wall clock; its times cannot be compared");
}

// Marks in the main page: the two events the pipeline acts on, and the page's side of its channel to the
// backend, where the answer to each command arrives before the promise of the call settles.
async function markPage(page) {
  await page.evaluate(() => {
    const now = () => performance.timeOrigin + performance.now();
    const marks = (window.__latency = { stopEvent: [], doneEvent: [], stopResolved: [], pasteSent: [] });
    window.__vocadra__.listen('dictation:stop', () => marks.stopEvent.push(now()));
    window.__vocadra__.listen('dictate:done', () => marks.doneEvent.push(now()));
    const transport = window.qt.webChannelTransport;
    const send = transport.send;
    const receive = transport.onmessage;
    const stopCalls = new Set();
    // A command goes out as bridge.invoke(callId, command, argsJson); its answer comes back as the
    // bridge's "resolved" signal with (callId, ok, valueJson).
    const argsOf = (data) => (typeof data === 'string' ? JSON.parse(data) : data)?.args;
    transport.send = function (data) {
      const args = argsOf(data);
      if (!Array.isArray(args)) return send.call(this, data);
      if (args[1] === 'stop_recording') stopCalls.add(args[0]);
      if (args[1] === 'paste') marks.pasteSent.push(now());
      return send.call(this, data);
    };
    transport.onmessage = function (message) {
      const at = now();
      const args = argsOf(message.data);
      if (
        Array.isArray(args) &&
        args.length === 3 &&
        typeof args[1] === 'boolean' &&
        stopCalls.has(args[0])
      ) {
        stopCalls.delete(args[0]);
        marks.stopResolved.push(at);
      }
      return receive.call(this, message);
    };
  });
}

// A voice that never stops: a 220 Hz tone played into the virtual microphone for as long as the benchmark
// runs, the way a real microphone always hears something. (With nothing played into its sink the virtual
// microphone hands out almost no samples.) Returns the function that ends it.
function speakIntoMicrophone(desktop) {
  const rate = 44100;
  const piece = Buffer.alloc((rate / 10) * 2);
  for (let i = 0; i < piece.length / 2; i++)
    piece.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 220 * i) / rate)), i * 2);
  const player = spawn(
    'pacat',
    [
      '--playback',
      '--device=mic_feed',
      `--rate=${rate}`,
      '--channels=1',
      '--format=s16le',
      '--latency-msec=20',
    ],
    { env: desktop.env, stdio: ['pipe', 'ignore', 'inherit'] },
  );
  const voice = new Readable({
    read() {
      this.push(piece);
    },
  });
  voice.pipe(player.stdin).on('error', () => {});
  return async () => {
    voice.unpipe();
    player.kill('SIGTERM');
    await new Promise((r) => (player.exitCode !== null ? r() : player.on('exit', r)));
  };
}

// What an hour without dictating does to a microphone on a desktop: the sound server suspends a source
// nobody records from (PulseAudio's module-suspend-on-idle, PipeWire's node suspension), and the next
// recording has to wake it. The test server has no such module: loaded with a 1 s timeout, it suspends
// the virtual microphone. It stays loaded until after the dictation (unloading it wakes every source it
// suspended); returns its index.
async function suspendIdleMicrophone(desktop) {
  const module = (await desktop.pactl('load-module', 'module-suspend-on-idle', 'timeout=1')).trim();
  await waitFor('the microphone suspended', async () =>
    /\bvirtual_mic\b.*SUSPENDED/.test(await desktop.pactl('list', 'short', 'sources')),
  );
  // Past the next wake-up of the sound server's render loops as well.
  await sleep(3000);
  return module;
}

// The virtual microphone's state and the latency its feeding sink runs at: what the first buffer waits on.
async function feedLatency(desktop) {
  const sinks = await desktop.pactl('list', 'sinks');
  return /Name: mic_feed[\s\S]*?Latency: (\d+) usec, configured (\d+) usec/.exec(sinks) ?? [];
}
const feedLatencyUs = async (desktop) => Number((await feedLatency(desktop))[1] ?? Infinity);
async function soundState(desktop) {
  const sources = await desktop.pactl('list', 'short', 'sources');
  const mic = /\bvirtual_mic\b.*\b(RUNNING|IDLE|SUSPENDED)\b/.exec(sources)?.[1];
  const [, latency, configured] = await feedLatency(desktop);
  return `microphone ${mic}, its sink's latency ${latency} µs (configured ${configured} µs)`;
}

const firstBufferLine = /\[audio\] first buffer: .*\(at ([\d.]+)\)$/gm;
const requestLine = /^(\S+) \[dictate\] request received$/gm;
const isCtrlV = (line) => line.key === 'v' && line.down && line.state & 4;
const count = (text, pattern) => [...text.matchAll(pattern)].length;
// The lines of a log matching `pattern` after the first `seen` ones.
const newMatches = (text, pattern, seen) => [...text.matchAll(pattern)].slice(seen);

const desktop = await startDesktop();
const results = [];
const quiet = speakIntoMicrophone(desktop);
try {
  const service = await startService(desktop.scratch, 'service');
  const app = await launchApp(desktop, isolatedHome(desktop.scratch, 'user'), {
    extraEnv: { VOCADRA_API_ORIGIN: service.origin, VOCADRA_SITE_ORIGIN: service.origin },
  });
  let target;
  try {
    let main = await app.page('main');
    // The signed-out page asks the service who it is once at start and, refused, clears the session: that
    // must be over before a session is handed to it.
    await waitFor('the first session check', () => service.log.includes('GET /v1/auth/me 401'), 60000);
    // Signed in as a finished sign-in leaves the app, the virtual microphone chosen, the first-run guide
    // done; everything else at its default.
    const made = await service.api('POST', '/v1/auth/register', {
      email: 'latency@example.com',
      password: 'correct horse 1',
      hwHash: 'bench',
    });
    if (!made.json?.accessToken) throw new Error(`could not register: ${made.text}`);
    const pair = { accessToken: made.json.accessToken, refreshToken: made.json.refreshToken };
    const stored = await invoke(main, 'tokens_set', { value: JSON.stringify(pair) });
    if (!stored.ok) throw new Error(`tokens_set: ${stored.value}`);
    await main.evaluate(() =>
      localStorage.setItem(
        'vocadra-settings',
        JSON.stringify({ state: { hasOnboarded: true, micDeviceId: 'Virtual Microphone' }, version: 0 }),
      ),
    );
    const registered = () => readLog(app.home).split('[hotkey] register slot=0').length;
    const before = registered();
    await main.reload();
    main = await app.page('main');
    await waitFor('the hotkey registered after sign-in', () => registered() > before, 60000);
    await markPage(main);
    await checkPageClock(main);
    // Started last, so nothing of the app's start takes the input focus from it.
    target = startTool(desktop, 'xtarget');
    await target.waitFor('target focused', (l) => l.ready);

    // One warm-up dictation (the first after start), the measured ones, and one after a long idle.
    const texts = Array.from({ length: dictations + 2 }, (_, i) => `Dictation number ${i}`);
    const queued = await service.api('POST', '/v1/test/transcripts', { transcripts: texts });
    if (queued.status >= 300) throw new Error(`could not queue transcripts: ${queued.text}`);

    for (let i = 0; i <= dictations + 1; i++) {
      const suspender = i === dictations + 1 ? await suspendIdleMicrophone(desktop) : null;
      // A null sink that nobody asked for a low latency renders ahead in blocks of up to 2 s, and a new
      // recorder of its monitor waits for the block in progress: measured, the first dictation's wait was
      // exactly the sink's latency at the press (884 ms against 887). A real microphone has no such block,
      // so the first dictation waits until the feeding sink runs at the player's latency.
      if (i === 0) {
        console.log(`before the first dictation: ${await soundState(desktop)}`);
        await waitFor(
          'the microphone feed settled',
          async () => (await feedLatencyUs(desktop)) < 50000,
          10000,
        );
      }
      if (i === 0 || suspender)
        console.log(`before the ${i === 0 ? 'first' : 'idle'} dictation: ${await soundState(desktop)}`);
      const firstBuffers = count(readLog(app.home), firstBufferLine);
      const requests = count(service.log, requestLine);
      const pastes = target.lines().filter((l) => 'paste' in l).length;
      const ctrlVs = target.lines().filter(isCtrlV).length;

      const hold = i === 0 || suspender ? longHoldMs : holdMs;
      const keys = await tool(desktop, 'xkey', ['+Alt_R', `sleep:${hold}`, '-Alt_R']);
      const pasted = await waitFor(
        'the text in the client',
        () => target.lines().filter((l) => 'paste' in l)[pastes],
      );
      if (pasted.paste !== `${texts[i]}. `)
        throw new Error(`dictation ${i} typed ${JSON.stringify(pasted.paste)}`);
      const marks = await main.evaluate(() => window.__latency);
      const [firstBuffer] = await waitFor('the first buffer in the log', () =>
        newMatches(readLog(app.home), firstBufferLine, firstBuffers),
      );
      const [request] = newMatches(service.log, requestLine, requests);
      if (!request) throw new Error(`the service logged no request for dictation ${i}`);

      results.push({
        press: Number(/^\+Alt_R ([\d.]+)$/m.exec(keys)[1]),
        release: Number(/^-Alt_R ([\d.]+)$/m.exec(keys)[1]),
        firstBuffer: Number(firstBuffer[1]),
        stopEvent: marks.stopEvent[i],
        stopResolved: marks.stopResolved[i],
        requestReceived: Date.parse(request[1]) + 0.5,
        doneEvent: marks.doneEvent[i],
        pasteSent: marks.pasteSent[i],
        keyDelivered: target.lines().filter(isCtrlV)[ctrlVs]?.at,
        textReceived: pasted.at,
      });
      if (suspender) await desktop.pactl('unload-module', suspender);
      // The clipboard goes back and the pipeline to idle before the next press.
      await sleep(800);
    }
    await checkPageClock(main);
  } catch (error) {
    const page = await app
      .page('main')
      .then((p) => p.evaluate(() => document.body.innerText))
      .catch(() => '?');
    error.message +=
      `\n--- app log\n${readLog(app.home).slice(-3000)}\n--- service log\n${service.log.slice(-1500)}` +
      `\n--- client\n${target?.output.slice(-1500)}\n--- page\n${page.slice(0, 500)}`;
    throw error;
  } finally {
    await target?.stop();
    await app.stop();
    await service.stop();
  }
} finally {
  await quiet();
  await desktop.stop();
}

const [warmUp, ...rest] = results;
const afterIdle = rest.pop();
const measured = rest;
for (const r of results)
  for (const [from, to] of stages)
    if (!(r[to] >= r[from] - 1)) throw new Error(`"${to}" before "${from}": ${JSON.stringify(r)}`);

const total = summary(measured.map((r) => r.textReceived - r.release));
const opening = summary(measured.map((r) => r.firstBuffer - r.press));
console.log(`key release to text received by the focused client: ${describe(total)}`);
for (const [from, to, label] of stages) {
  const s = summary(measured.map((r) => r[to] - r[from]));
  console.log(`  ${label.padEnd(40)} median ${ms(s.median).padStart(8)}, p90 ${ms(s.p90).padStart(8)}`);
}
console.log(`key press to the microphone's first buffer: ${describe(opening)}`);
const firstAfterStart = warmUp.firstBuffer - warmUp.press;
const firstAfterIdle = afterIdle.firstBuffer - afterIdle.press;
console.log(`  the first dictation after start: ${ms(firstAfterStart)}`);
console.log(
  `  the first after a long idle (microphone suspended by the sound server): ${ms(firstAfterIdle)}`,
);
console.log(
  `(${measured.length} dictations of ${holdMs} ms between the first after start, which took ` +
    `${ms(warmUp.textReceived - warmUp.release)} from release to text, and the one after idle; ${buildDir})`,
);

const result = {
  releaseToTextMs: total.median,
  pressToFirstBufferMs: opening.median,
  firstAfterStartMs: firstAfterStart,
  firstAfterIdleMs: firstAfterIdle,
  dictations: measured.length,
  at: new Date().toISOString(),
};
if (existsSync(resultsFile)) {
  const previous = JSON.parse(readFileSync(resultsFile, 'utf8'));
  console.log(
    `against the previous run (${previous.at}): release to text x${(result.releaseToTextMs / previous.releaseToTextMs).toFixed(2)}, ` +
      `press to first buffer x${(result.pressToFirstBufferMs / previous.pressToFirstBufferMs).toFixed(2)}`,
  );
}
writeFileSync(resultsFile, JSON.stringify(result, null, 2));
