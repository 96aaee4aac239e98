// The backend talking to a service: a recorded dictation is sent and the streamed answer reaches the page
// event by event; a recorded meeting is uploaded in chunks; quitting never waits for a stuck request and
// keeps the dictation that was being sent, which the next start can send again.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import {
  invoke,
  isolatedHome,
  launchApp,
  readLog,
  sleep,
  startDesktop,
  waitFor,
  play,
  toneWav,
} from './harness.mjs';

// The file part of a dictation request.
function wavOf(body) {
  const start = body.indexOf('Content-Type: audio/wav\r\n\r\n') + 27;
  return body.subarray(start, body.lastIndexOf('\r\n--'));
}

describe('service requests from the backend', () => {
  let desktop;
  let app;
  let server;
  let apiBase;
  const requests = [];
  let handler = null;

  before(async () => {
    desktop = await startDesktop();
    app = await launchApp(desktop, isolatedHome(desktop.scratch, 'user'));
    server = createServer((req, res) => {
      const chunks = [];
      req.on('data', (c) => chunks.push(c));
      req.on('end', () => {
        const body = Buffer.concat(chunks);
        requests.push({ method: req.method, url: req.url, headers: req.rawHeaders, body });
        handler?.(req, res, body);
      });
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    apiBase = `http://127.0.0.1:${server.address().port}`;
  });
  after(async () => {
    await app?.stop();
    server?.closeAllConnections();
    server?.close();
    await desktop?.stop();
  });

  test('a dictation is uploaded and its streamed answer arrives as page events in order', async () => {
    const main = await app.page('main');
    await main.evaluate(() => {
      window.__dictate = [];
      for (const name of ['dictate:status', 'dictate:chunk', 'dictate:done', 'dictate:error'])
        window.__vocadra__.listen(name, (payload, event) => window.__dictate.push([event, payload]));
    });
    assert.deepEqual(await invoke(main, 'start_recording'), { ok: true, value: null });
    await play(desktop, toneWav(join(desktop.scratch, 'say.wav'), 300, 0.6), 'mic_feed');
    const recorded = await invoke(main, 'stop_recording');
    assert.equal(recorded.ok, true, JSON.stringify(recorded));

    // The answer is written in pieces that cut through events and through a Cyrillic letter.
    const stream = Buffer.from(
      'event: status\ndata: {"stage":"cleaning"}\n\n' +
        'event: chunk\ndata: {"delta":"При"}\n\n' +
        'event: chunk\ndata: {"delta":"вет"}\n\n' +
        ': keep-alive\n\nevent: done\ndata: {"text":"Привет"}\n\n',
    );
    handler = async (req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      for (const [from, to] of [
        [0, 30],
        [30, 61],
        [61, 62],
        [62, stream.length],
      ]) {
        res.write(stream.subarray(from, to));
        await sleep(50);
      }
      res.end();
    };
    const result = await invoke(main, 'dictate', { apiBase, accessToken: 'access-1', hwHash: 'hw-1' });
    assert.deepEqual(result, { ok: true, value: null });
    assert.deepEqual(await main.evaluate(() => window.__dictate), [
      ['dictate:status', { stage: 'cleaning' }],
      ['dictate:chunk', { delta: 'При' }],
      ['dictate:chunk', { delta: 'вет' }],
      ['dictate:done', { text: 'Привет' }],
    ]);

    const sent = requests.at(-1);
    assert.equal(sent.method, 'POST');
    assert.equal(sent.url, '/v1/dictate');
    const names = sent.headers.filter((_, i) => i % 2 === 0).map((h) => h.toLowerCase());
    const order = ['authorization', 'x-hw', 'accept'].map((h) => names.indexOf(h));
    assert.ok(
      order.every((i, k) => i >= 0 && (k === 0 || i > order[k - 1])),
      names.join(','),
    );
    const header = (name) => sent.headers[sent.headers.findIndex((h) => h.toLowerCase() === name) + 1];
    assert.equal(header('authorization'), 'Bearer access-1');
    assert.equal(header('x-hw'), 'hw-1');
    assert.equal(header('accept'), 'text/event-stream');
    const text = sent.body.toString('latin1');
    assert.match(text, /name="file"; filename="audio.wav"\r\nContent-Type: audio\/wav\r\n\r\nRIFF/);
    assert.match(readLog(app.home), /\[dictate\] uploading \d+ bytes\n/);
  });

  test('a meeting recording is uploaded in chunks with progress', async () => {
    const main = await app.page('main');
    await main.evaluate(() => {
      window.__progress = [];
      window.__vocadra__.listen('meeting:upload', (p) => window.__progress.push(p.progress));
    });
    assert.deepEqual(await invoke(main, 'meeting_start', { source: 'IN_PERSON' }), { ok: true, value: null });
    await play(desktop, toneWav(join(desktop.scratch, 'room.wav'), 500, 1.5), 'mic_feed');
    const stopped = await invoke(main, 'meeting_stop');
    assert.equal(stopped.ok, true, JSON.stringify(stopped));

    handler = (req, res) => {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end('{}');
    };
    const before = requests.length;
    const chunkSize = 256 * 1024;
    const uploaded = await invoke(main, 'meeting_upload', {
      apiBase,
      accessToken: 'access-2',
      meetingId: 'm-7',
      maxChunkSize: 1,
    });
    const total = Math.ceil(stopped.value.fileSize / chunkSize);
    assert.deepEqual(uploaded, { ok: true, value: { totalChunks: total } });
    const chunks = requests.slice(before);
    assert.equal(chunks.length, total);
    const received = Buffer.concat(
      chunks.map((r, i) => {
        assert.equal(r.url, '/v1/meeting/m-7/chunk');
        const body = r.body.toString('latin1');
        assert.match(body, new RegExp(`name="chunkIndex"\\r\\n\\r\\n${i}\\r\\n`));
        const start = r.body.indexOf('\r\n\r\n', r.body.indexOf(`filename="chunk-${i}"`)) + 4;
        const end = r.body.lastIndexOf('\r\n--');
        return r.body.subarray(start, end);
      }),
    );
    assert.equal(received.length, stopped.value.fileSize);
    assert.equal(received.subarray(0, 4).toString(), 'RIFF');
    const progress = await waitFor('progress events', async () => {
      const p = await main.evaluate(() => window.__progress);
      return p.length === total ? p : null;
    });
    assert.equal(progress.at(-1), 100);
  });

  test('quitting does not wait for a request the service never answers, and keeps that dictation', async () => {
    const main = await app.page('main');
    handler = () => {}; // accept and never answer
    const settings = { language: 'ru', cleanup: true };
    invoke(main, 'dictate', { apiBase, accessToken: 'a', hwHash: 'h', account: 'user-1', settings }).catch(
      () => {},
    );
    const before = requests.length;
    await waitFor('the request reaching the service', () => requests.length > before);
    const sent = wavOf(requests.at(-1).body);
    await sleep(300);
    const exit = await app.stop();
    assert.deepEqual(exit, { code: 0, signal: null });
    const log = readLog(app.home);
    assert.match(log, /\[shell\] quitting: 1 dictation\(s\) being sent kept on the device\n/);
    assert.match(log, /\[shell\] quitting with 1 request\(s\) still running\n/);
    const folder = join(app.home, '.local/share/ru.vocadra.app/kept-dictations');
    assert.equal(statSync(folder).mode & 0o777, 0o700);
    for (const name of readdirSync(folder))
      assert.equal(statSync(join(folder, name)).mode & 0o777, 0o600, name);

    // The next start shows it to that account alone and sends the very same recording again.
    app = await launchApp(desktop, app.home);
    const again = await app.page('main');
    const listed = await invoke(again, 'kept_dictations_list', { account: 'user-1' });
    assert.equal(listed.ok, true, JSON.stringify(listed));
    assert.equal(listed.value.length, 1);
    const [kept] = listed.value;
    assert.equal(kept.message, 'Приложение закрыто во время отправки');
    assert.deepEqual(kept.settings, settings);
    assert.equal(kept.durationSec, (sent.length - 44) / sent.readUInt32LE(28));
    assert.deepEqual(await invoke(again, 'kept_dictations_list', { account: 'user-2' }), {
      ok: true,
      value: [],
    });
    handler = (req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      res.end('event: done\ndata: {"text":"Снова"}\n\n');
    };
    const resent = await invoke(again, 'dictate', {
      apiBase,
      accessToken: 'a',
      hwHash: 'h',
      keptId: kept.id,
      account: 'user-1',
    });
    assert.deepEqual(resent, { ok: true, value: null });
    assert.ok(wavOf(requests.at(-1).body).equals(sent), 'the kept bytes are sent as they were');
  });
});
