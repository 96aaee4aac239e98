// Remote control as a user of a desktop where no global key can be grabbed uses it: `vocadra --dictation
// toggle` bound to a desktop shortcut and run twice while another application has the focus dictates into
// that application; `--call start` and `--call stop` record a call; without a running copy the command
// says so and starts nothing.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  appPath,
  artifactsDir,
  folders,
  isolatedHome,
  launchApp,
  logFile,
  play,
  readLog,
  signInApp,
  startDesktop,
  startService,
  startTool,
  toneWav,
  waitFor,
} from './harness.mjs';

describe('remote control', () => {
  let desktop, service, app, main, extraEnv;

  // The program run again as a desktop shortcut runs it: the user's environment, in `home`.
  function vocadra(home, args) {
    return new Promise((resolveRun) => {
      const startedAt = Date.now();
      const proc = spawn(appPath, args, {
        env: { ...desktop.env, ...folders(home), ...extraEnv },
        stdio: ['ignore', 'pipe', 'pipe'],
      });
      let stdout = '';
      let stderr = '';
      proc.stdout.on('data', (chunk) => (stdout += chunk));
      proc.stderr.on('data', (chunk) => (stderr += chunk));
      proc.on('exit', (code) => resolveRun({ code, stdout, stderr, ms: Date.now() - startedAt }));
    });
  }
  const remoteLines = () =>
    readLog(app.home)
      .split('\n')
      .filter((l) => l.includes('remote control: '));

  before(async () => {
    mkdirSync(artifactsDir, { recursive: true });
    desktop = await startDesktop();
    service = await startService(desktop.scratch, 'service');
    extraEnv = { VOCADRA_API_ORIGIN: service.origin, VOCADRA_SITE_ORIGIN: service.origin };
    app = await launchApp(desktop, isolatedHome(desktop.scratch, 'user'), { extraEnv });
  });

  afterEach(async (t) => {
    if (t.passed || !app) return;
    const name = t.name.slice(0, 30).replace(/\W+/g, '-');
    writeFileSync(
      join(artifactsDir, `failed-remote-${name}.log`),
      `${readLog(app.home)}\n--- service\n${service.log}`,
    );
    await main?.screenshot({ path: join(artifactsDir, `failed-remote-${name}.png`) }).catch(() => {});
  });

  after(async () => {
    await app?.stop();
    await service?.stop();
    await desktop?.stop();
  });

  test('with no copy running, --dictation toggle says so and ends without starting the program', async (t) => {
    // A data folder of its own: the copy started above is another program for it.
    const home = isolatedHome(desktop.scratch, 'nobody');
    const run = await vocadra(home, ['--dictation', 'toggle']);
    t.diagnostic(`answered in ${run.ms} ms`);
    assert.equal(run.code, 1, run.stderr);
    assert.equal(
      run.stderr,
      'Vocadra is not running, so there is nothing to hand "--dictation toggle" to; start Vocadra first.\n',
    );
    // A start would have opened its log and registered the URL scheme.
    assert.ok(!existsSync(logFile(home)), 'no program was started');
    assert.ok(!existsSync(join(home, '.local/share/applications/ru.vocadra.app.desktop')));
    // The lock it looked at is not left behind: a second try finds nobody either.
    assert.equal((await vocadra(home, ['--call', 'start'])).code, 1);

    const wrong = await vocadra(app.home, ['--dictation', 'begin']);
    assert.equal(wrong.code, 2);
    assert.match(
      wrong.stderr,
      /^vocadra: unknown action "begin" for --dictation: use toggle, start or stop\n/,
    );
    assert.equal(remoteLines().length, 0, 'a wrong command line reaches nobody');
  });

  test('before sign-in the running copy declines the action', async () => {
    main = await app.page('main');
    await waitFor(
      'the sign-in screen',
      () => main.evaluate(() => !!document.querySelector('.signin')),
      60000,
    );
    const run = await vocadra(app.home, ['--dictation', 'toggle']);
    assert.deepEqual([run.code, run.stderr], [0, '']);
    await waitFor('the declined action in the log', () =>
      remoteLines().some((l) =>
        l.includes('[ui] remote control: dictation toggle ignored, nobody is signed in'),
      ),
    );
    assert.ok(!readLog(app.home).includes('[audio] first buffer'), 'nothing recorded');
  });

  test('--dictation toggle twice dictates into the focused application', async () => {
    main = await signInApp(app, service, 'remote@example.com', {
      hasOnboarded: true,
      micDeviceId: 'Virtual Microphone',
      meetingConsentGiven: true,
    });
    await service.api('DELETE', '/v1/test/transcripts');
    const queued = await service.api('POST', '/v1/test/transcripts', { transcripts: ['Диктовка с ярлыка'] });
    assert.ok(queued.status < 300, queued.text);
    await main.evaluate(() => {
      window.__phases = [];
      window.__vocadra__.listen('pipeline:state', (state) => {
        if (window.__phases.at(-1) !== state.phase) window.__phases.push(state.phase);
      });
    });
    const target = startTool(desktop, 'xtarget');
    try {
      await target.waitFor('target focused', (l) => l.ready);
      assert.equal((await vocadra(app.home, ['--dictation', 'toggle'])).code, 0);
      await waitFor('recording', () => main.evaluate(() => window.__phases.includes('recording')));
      await play(desktop, toneWav(join(desktop.scratch, 'remote.wav'), 440, 1.5), 'mic_feed');
      assert.equal((await vocadra(app.home, ['--dictation', 'toggle'])).code, 0);

      // The text reaches the application that had the focus: the main window stayed where it was.
      const pasted = await target.waitFor('pasted text', (l) => 'paste' in l);
      assert.equal(pasted.paste, 'Диктовка с ярлыка. ');
      const history = await waitFor('the history entry', async () => {
        const items = JSON.parse(
          (await main.evaluate(() => localStorage.getItem('vocadra-history'))) ?? 'null',
        )?.state.items;
        return items?.length ? items : null;
      });
      assert.equal(history[0].cleanedText, 'Диктовка с ярлыка.');
      assert.ok(history[0].durationSec > 1.2, `recorded ${history[0].durationSec} s`);
      assert.deepEqual((await main.evaluate(() => window.__phases)).slice(0, 2), [
        'recording',
        'transcribing',
      ]);
      assert.equal(
        remoteLines().filter((l) => l.includes('[shell] remote control: dictation toggle')).length,
        3,
      );
    } finally {
      await target.stop();
    }
  });

  test('--call start, then --call stop, records a call and sends it', async () => {
    await service.api('DELETE', '/v1/test/transcripts');
    await service.api('POST', '/v1/test/transcripts', { transcripts: ['Созвон с ярлыка.', 'Да.'] });
    const panelWindow = async () => (await app.windows()).find((w) => w.title === 'Vocadra — запись');
    const panelText = async () =>
      (await panelWindow())?.viewable ? (await app.page('rec')).evaluate(() => document.body.innerText) : '';

    assert.equal((await vocadra(app.home, ['--call', 'start'])).code, 0);
    await waitFor('the panel recording a call', async () => (await panelText()).includes('Запись · Созвон'));
    await play(desktop, toneWav(join(desktop.scratch, 'call.wav'), 440, 1), 'mic_feed');
    assert.equal((await vocadra(app.home, ['--call', 'stop'])).code, 0);
    await waitFor('the send countdown', async () => (await panelText()).includes('Отправка через'));
    // The recording went to the service: its chunks were taken and the meeting is being processed.
    await waitFor('the processing', async () => (await panelText()).includes('Обработка…'), 30000);
    assert.ok(/POST \/v1\/meeting\/[\w-]+\/chunk 2\d\d/.test(service.log), service.log.slice(-2000));
    const shell = remoteLines().filter((l) => l.includes('[shell] remote control: call'));
    assert.deepEqual(
      shell.map((l) => l.replace(/^.*remote control: /, '')),
      ['call start', 'call stop'],
    );
  });
});
