// The settings dialog as a user works it, against the reference service: a hotkey captured from real
// keys, the microphone, the HUD style during a recording, the local audio, Asana linked through the
// service's consent page, routing profiles, and an update offered by the service's feed installed and
// restarted into. One app start (and one restart for the update) serves every case.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import {
  copyFileSync,
  existsSync,
  mkdirSync,
  readFileSync,
  readdirSync,
  readlinkSync,
  writeFileSync,
} from 'node:fs';
import { join } from 'node:path';
import {
  appPath,
  artifactsDir,
  buildDir,
  fakeBrowser,
  invoke,
  isolatedHome,
  launchApp,
  play,
  readLog,
  signInApp,
  startAgain,
  startDesktop,
  startLineTool,
  startService,
  startTool,
  tool,
  toneWav,
  waitFor,
} from './harness.mjs';

describe('settings', () => {
  let desktop, service, host, home, exe, updates, opened, app, main;

  const click = (label, tag = 'button') => main.locator(`${tag}::-p-text(${label})`).click();
  const byRole = (role, name) => main.locator(`::-p-aria([name="${name}"][role="${role}"])`);
  const text = () => main.evaluate(() => document.body.innerText);
  const waitText = (what, timeout) =>
    waitFor(`"${what}"`, async () => (await text()).includes(what), timeout);
  const settings = () => main.evaluate(() => JSON.parse(localStorage.getItem('vocadra-settings')).state);
  const pactl = (...args) => execFileSync('pactl', args, { env: desktop.env, encoding: 'utf8' });

  async function openSettings(tab) {
    if (!(await main.$('[aria-label="Настройки"][role="dialog"], .settings'))) await click('Настройки');
    await click(tab);
  }
  async function closeSettings() {
    await main.keyboard.press('Escape');
    await waitFor('the dialog closed', async () => !(await main.$('.settings')));
  }

  // The chord the test binds below, held over whatever has the keyboard while `during` runs.
  async function holdChord(during) {
    await tool(desktop, 'xkey', ['+Control_L', '+Shift_L', '+k']);
    try {
      return await during();
    } finally {
      await tool(desktop, 'xkey', ['-k', '-Shift_L', '-Control_L']);
    }
  }

  // Speech into `device` once the recording hears its microphone, as a user starts talking when the HUD
  // shows (a freshly added source can take a moment to deliver its first buffer on a busy machine).
  async function speakWhenRecording(device, wav) {
    const started = readLog(home).split('[audio] first buffer').length;
    await waitFor(
      'the recording under way',
      () => readLog(home).split('[audio] first buffer').length > started,
    );
    await play(desktop, wav, device);
  }

  async function queue(transcript) {
    await service.api('DELETE', '/v1/test/transcripts');
    const queued = await service.api('POST', '/v1/test/transcripts', { transcripts: [transcript] });
    assert.ok(queued.status < 300, queued.text);
  }

  async function focusMain() {
    const win = (await app.windows()).find(
      (w) => w.viewable && w.title.startsWith('Vocadra') && w.width >= 720,
    );
    await app.focusWindow(win.id);
  }

  before(async () => {
    mkdirSync(artifactsDir, { recursive: true });
    desktop = await startDesktop();
    host = startLineTool(desktop, 'desktop_host');
    await host.waitFor('the desktop host', (l) => l === 'ready');
    updates = join(desktop.scratch, 'updates');
    mkdirSync(join(updates, 'linux'), { recursive: true });
    service = await startService(desktop.scratch, 'service', ['--updates', updates]);
    // The program runs from a copy of its own, which the update replaces.
    mkdirSync(join(desktop.scratch, 'installed'));
    exe = join(desktop.scratch, 'installed', 'vocadra');
    copyFileSync(appPath, exe);
    home = isolatedHome(desktop.scratch, 'user');
    opened = fakeBrowser(desktop.scratch, home);
    app = await launchApp(desktop, home, {
      executable: exe,
      extraEnv: { VOCADRA_API_ORIGIN: service.origin, VOCADRA_SITE_ORIGIN: service.origin },
    });
    main = await signInApp(app, service, 'settings@example.com', { hasOnboarded: true });
  });

  afterEach(async (t) => {
    if (t.passed || !app) return;
    const name = t.name.slice(0, 30).replace(/\W+/g, '-');
    writeFileSync(
      join(artifactsDir, `failed-settings-${name}.log`),
      `${readLog(home)}\n--- service\n${service.log}`,
    );
    await main?.screenshot({ path: join(artifactsDir, `failed-settings-${name}.png`) }).catch(() => {});
  });

  after(async () => {
    await app?.stop();
    await host?.stop();
    await service?.stop();
    await desktop?.stop();
  });

  test('a chord captured from real keys in the dialog starts a dictation over another window', async () => {
    await openSettings('Запись');
    await focusMain();
    await byRole('radio', 'Своё…').click();
    await waitText('Ожидание нажатия…');
    // The keys travel through the X server as a user's would; the global hotkey is paused meanwhile.
    await tool(desktop, 'xkey', ['+Control_L', '+Shift_L', '+k', 'sleep:50', '-k', '-Shift_L', '-Control_L']);
    const { hotkey } = await waitFor('the chord stored', async () => {
      const s = await settings();
      return s.hotkey?.kind === 'chord' ? s : null;
    });
    assert.deepEqual(hotkey, {
      kind: 'chord',
      vk: 75,
      mods: { ctrl: true, shift: true, alt: false, win: false },
      label: 'Ctrl + Shift + K',
    });
    await waitFor('the chord registered', () =>
      /register slot=0 chord vk=0x4B ctrl=true shift=true alt=false win=false mode=push/.test(readLog(home)),
    );
    assert.match(readLog(home), /\[hotkey\] paused=true[\s\S]*\[hotkey\] paused=false/);
    await closeSettings();

    await queue('Сочетание работает');
    const target = startTool(desktop, 'xtarget');
    try {
      await target.waitFor('target focused', (l) => l.ready);
      await holdChord(() =>
        speakWhenRecording('mic_feed', toneWav(join(desktop.scratch, 'chord.wav'), 440, 1)),
      );
      const pasted = await target.waitFor('pasted text', (l) => 'paste' in l);
      assert.equal(pasted.paste, 'Сочетание работает. ');
    } finally {
      await target.stop();
    }
  });

  test('the microphone chosen in the dialog is the one a dictation records', async () => {
    // A second microphone appears, at a rate of its own so the log tells which one was recorded.
    pactl('load-module', 'module-null-sink', 'sink_name=second_feed', 'rate=16000', 'channels=1');
    pactl(
      'load-module',
      'module-remap-source',
      'source_name=second_mic',
      'master=second_feed.monitor',
      `source_properties='device.description="Second Microphone"'`,
    );
    await openSettings('Запись');
    const select = await waitFor('the new microphone listed', () =>
      main
        .evaluateHandle(() =>
          [...document.querySelectorAll('select')].find((s) =>
            [...s.options].some((o) => o.text === 'Second Microphone'),
          ),
        )
        .then((h) => (h.asElement() ? h : null)),
    );
    const value = await select.evaluate(
      (s) => [...s.options].find((o) => o.text === 'Second Microphone').value,
    );
    await select.select(value);
    await waitFor('the choice stored', async () => (await settings()).micDeviceId === 'Second Microphone');
    await closeSettings();

    await queue('Второй микрофон');
    const target = startTool(desktop, 'xtarget');
    try {
      await target.waitFor('target focused', (l) => l.ready);
      const before = readLog(home).length;
      await holdChord(() =>
        speakWhenRecording('second_feed', toneWav(join(desktop.scratch, 'second.wav'), 440, 1, 16000)),
      );
      await target.waitFor('pasted text', (l) => 'paste' in l);
      assert.match(readLog(home).slice(before), /\[audio\] stop: \d+ samples, [\d.]+s @ 16000 Hz/);
    } finally {
      await target.stop();
    }
  });

  test('the HUD changes its style while a recording runs', async () => {
    await openSettings('Запись');
    const hud = await app.page('hud');
    const style = () => hud.evaluate(() => document.querySelector('[data-style]')?.dataset.style ?? null);
    await queue('Стиль');
    await holdChord(async () => {
      await waitFor('the HUD showing bars', async () => (await style()) === 'bars');
      await byRole('radio', 'Точки').click();
      await waitFor('the HUD showing dots', async () => (await style()) === 'dots');
    });
    assert.equal((await settings()).hudStyle, 'dots');
    await closeSettings();
  });

  test('"Удалить всё аудио" empties the cache folder', async () => {
    const cache = join(home, '.local/share/ru.vocadra.app/audio');
    // A kept recording, as a finished meeting leaves one.
    assert.equal((await invoke(main, 'meeting_start', { source: 'IN_PERSON' })).ok, true);
    await play(desktop, toneWav(join(desktop.scratch, 'meeting.wav'), 440, 0.5), 'mic_feed');
    const stopped = await invoke(main, 'meeting_stop', {});
    assert.equal(stopped.ok, true, JSON.stringify(stopped));
    assert.deepEqual(await invoke(main, 'meeting_save_audio', { meetingId: 'mt_kept' }), {
      ok: true,
      value: null,
    });
    assert.deepEqual(readdirSync(cache), ['mt_kept.wav']);

    await openSettings('Хранение данных');
    await waitText('1 запись · ');
    await click('Удалить всё аудио');
    await click('Да, удалить');
    await waitText('0 записей · 0 МБ');
    assert.deepEqual(readdirSync(cache), []);
    await closeSettings();
  });

  test('Asana is linked through the consent page in the browser and shows as connected', async () => {
    await openSettings('Интеграции');
    await click('Подключить Asana');
    const address = await waitFor('the consent page opened in the browser', () =>
      opened().find((u) => u.includes('/integrations/asana/consent')),
    );
    assert.ok(address.startsWith(`${service.origin}/`), address);
    // The browser shows the page and the user presses "Разрешить".
    const page = await (await fetch(address)).text();
    assert.match(page, /Разрешить/);
    assert.match(page, /settings@example\.com/);
    const ticket = /name="ticket" value="([^"]+)"/.exec(page)[1];
    const allowed = await fetch(new URL(address).origin + new URL(address).pathname, {
      method: 'POST',
      body: new URLSearchParams({ ticket, decision: 'allow' }),
      redirect: 'manual',
    });
    assert.equal(allowed.status, 303);
    const link = allowed.headers.get('location');
    assert.match(link, /^vocadra:\/\/asana-connected\?state=[0-9a-f]{24}&link=/);
    // The browser hands the link to the desktop, which starts the program with it.
    assert.equal(await startAgain(desktop, home, [link]), 0);
    await waitText('Local Asana user');
    await waitText('Авто-отправка задач');
    await click('Профили');
    await waitFor('Asana connected on the profiles tab', async () =>
      /Asana\s*\n?\s*✓?\s*Подключено/.test(await text()),
    );
    await closeSettings();
  });

  test('profiles are created, renamed, made default and deleted; a taken name is refused', async () => {
    await openSettings('Профили');
    await waitText('Основной');
    await click('Добавить профиль');
    await main.locator('input[placeholder^="Название профиля"]').fill('Рабочий');
    await main.keyboard.press('Enter');
    // The new profile's dialog opens: rename it there.
    await waitText('Профиль маршрутизации');
    const name = main.locator('.profile-dialog__body input.integration-field');
    await name.fill('Работа');
    await click('Сохранить');
    await waitFor('the renamed card', async () => {
      const t = await text();
      return t.includes('Работа') && !t.includes('Рабочий');
    });

    await click('Добавить профиль');
    await main.locator('input[placeholder^="Название профиля"]').fill('Работа');
    await main.keyboard.press('Enter');
    await waitText('Профиль с таким именем уже есть');
    await click('Отмена');

    // With two profiles the recording sections offer the chooser.
    await closeSettings();
    await click('Созвоны');
    const chooser = main.locator('select[title="Профиль маршрутизации для этой записи"]');
    const options = await (await chooser.waitHandle()).evaluate((s) => [...s.options].map((o) => o.text));
    assert.deepEqual(options, ['Основной · по умолчанию', 'Работа']);

    await openSettings('Профили');
    await main.locator('.settings ::-p-text(Работа)').click();
    await click('Сделать основным');
    await waitFor('"Работа" is the default', async () => {
      const list = await service.api('GET', '/v1/profiles', null, await accessToken());
      return list.json.profiles.find((p) => p.isDefault)?.name === 'Работа';
    });
    await main.keyboard.press('Escape');
    await main.locator('.settings ::-p-text(Основной)').click();
    await click('Удалить');
    await main.locator('.profile-dialog ::-p-text(Удалить)').click();
    await waitFor('"Основной" gone', async () => !(await text()).includes('Основной'));
    const list = await service.api('GET', '/v1/profiles', null, await accessToken());
    assert.deepEqual(
      list.json.profiles.map((p) => [p.name, p.isDefault]),
      [['Работа', true]],
    );
    await closeSettings();
  });

  async function accessToken() {
    const stored = await invoke(main, 'tokens_get');
    return JSON.parse(stored.value).accessToken;
  }

  // Last: the program is replaced and restarted.
  test('an update in the service feed shows the banner and the tray state, installs and restarts into it', async () => {
    // The new build: the same program with bytes of its own appended, so it still runs and is told apart.
    const folder = join(updates, 'linux');
    const artifact = Buffer.concat([readFileSync(exe), Buffer.from('\nnew build 1.2.0\n')]);
    writeFileSync(join(folder, 'vocadra-1.2.0'), artifact);
    const signed = spawnSync(
      'minisign',
      [
        '-S',
        '-s',
        join(buildDir, 'updater-dev/minisign.key'),
        '-m',
        join(folder, 'vocadra-1.2.0'),
        '-t',
        'vocadra version:1.2.0',
      ],
      { input: '' },
    );
    assert.equal(signed.status, 0, String(signed.stderr));
    writeFileSync(
      join(folder, 'manifest.json'),
      JSON.stringify({
        version: '1.2.0',
        notes: 'Исправления',
        pub_date: '2026-12-01T10:00:00Z',
        file: 'vocadra-1.2.0',
      }),
    );

    // The check after sign-in finds it: a restart signs in again and looks silently.
    await app.stop();
    app = await launchApp(desktop, home, {
      executable: exe,
      extraEnv: { VOCADRA_API_ORIGIN: service.origin, VOCADRA_SITE_ORIGIN: service.origin },
    });
    main = await app.page('main');
    await waitText('Доступно обновление v1.2.0.', 60000);
    await waitFor(
      'the tray update state',
      async () => (await host.ask('tooltip')) === 'Vocadra — доступно обновление',
    );
    await main.screenshot({ path: join(artifactsDir, 'settings-update-banner.png') });

    // "Позже" hides the banner and the tray state until the next check.
    await main.locator('button[title="Позже"]').click();
    await waitFor('the banner gone', async () => !(await text()).includes('Доступно обновление'));
    await waitFor('the tray back to normal', async () => (await host.ask('tooltip')) === 'Vocadra');

    // The tab still offers it.
    await openSettings('Обновления');
    await click('Обновить до 1.2.0');
    const { code } = await app.exited;
    assert.equal(code, 0);
    assert.deepEqual(readFileSync(exe), artifact, 'the new build is installed');
    const [pid] = await waitFor('the new program running', () => {
      const pids = readdirSync('/proc')
        .filter((p) => /^\d+$/.test(p))
        .filter((p) => {
          try {
            return readlinkSync(`/proc/${p}/exe`) === exe;
          } catch {
            return false;
          }
        });
      return pids.length ? pids : null;
    });
    process.kill(Number(pid), 'SIGTERM');
    app = null;
    assert.ok(existsSync(exe));
  });
});
