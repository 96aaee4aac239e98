// Dictation on a Wayland desktop, as a sway user sets it up: the README's two key bindings run
// `vocadra --dictation start` on the press of Super+D and `stop` on its release, and the text reaches a
// Wayland-native GTK text field through the virtual keyboard, whatever layout the user's keyboard has,
// with the user's clipboard put back once the field has read it. The user's keyboard is a virtual
// keyboard of the test's (build/dev/wlkey) with the keymap xkbcommon builds for the layout. A last round
// holds the shortcut the program bound through the GlobalShortcuts portal instead; sway has no portal,
// so tests/support/fake_portal.py speaks the documented interface on the desktop's session bus.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  appPath,
  artifactsDir,
  invoke,
  launchApp,
  play,
  readLog,
  signInApp,
  startLineTool,
  startService,
  startTool,
  toneWav,
  waitFor,
} from './harness.mjs';
import { startSwayDesktop } from './sway_desktop.mjs';

const gtkField = resolve(fileURLToPath(new URL('../support/gtk_field.py', import.meta.url)));
const fakePortal = resolve(fileURLToPath(new URL('../support/fake_portal.py', import.meta.url)));
// evdev codes: the keys labelled V and D, and the left Super key.
const KEY_V = 47;
const KEY_D = 32;
const KEY_SUPER = 125;

describe('dictation on a Wayland desktop (headless sway)', () => {
  let desktop, service, app, main, field, keyboard, portal, left;

  before(async () => {
    mkdirSync(artifactsDir, { recursive: true });
    // The lines README gives for sway, with the program's full path.
    desktop = await startSwayDesktop({
      swayConfig: [
        'set $mod Mod4',
        `bindsym --to-code --no-repeat $mod+d exec ${appPath} --dictation start`,
        `bindsym --to-code --release $mod+d exec ${appPath} --dictation stop`,
      ],
    });
    service = await startService(desktop.scratch, 'service');
    portal = startTool(desktop, '/usr/bin/python3', [fakePortal]);
    await portal.waitFor('the portal on the session bus', (l) => l.ready);
    app = await launchApp(desktop, desktop.home, {
      extraEnv: { VOCADRA_API_ORIGIN: service.origin, VOCADRA_SITE_ORIGIN: service.origin },
    });
  });

  afterEach(async (t) => {
    if (t.passed || !app) return;
    const name = t.name.slice(0, 30).replace(/\W+/g, '-');
    writeFileSync(
      join(artifactsDir, `failed-wayland-${name}.log`),
      `${readLog(app.home)}\n--- sway\n${desktop.swayLog}\n--- portal\n${portal?.output}\n--- stderr\n${app.stderr}\n--- service\n${service.log}`,
    );
  });

  after(async () => {
    await keyboard?.stop();
    await field?.stop();
    await app?.stop();
    await portal?.stop();
    await service?.stop();
    left = await desktop?.stop();
  });

  test('the log says which way keys and clipboard go, and the X11 hook is not run', async () => {
    const line = await waitFor('the session line', () =>
      readLog(app.home)
        .split('\n')
        .find((l) => l.includes('[platform] ')),
    );
    assert.match(
      line,
      /\[platform\] Wayland session \(WAYLAND_DISPLAY=wayland-\d+, XDG_SESSION_TYPE=wayland\): clipboard through wlr data-control, paste keys through the virtual keyboard, hotkey from the desktop's shortcut/,
    );
    main = await signInApp(app, service, 'wayland@example.com', {
      hasOnboarded: true,
      micDeviceId: 'Virtual Microphone',
      meetingConsentGiven: true,
    });
    const os = await invoke(main, 'shell:os.info');
    assert.equal(os.value.desktopSession, 'wayland', 'the settings show the Wayland hotkey card');
    const log = readLog(app.home);
    assert.match(log, /\[shell\] Wayland desktop: windows through XWayland \(DISPLAY=:\d+\)/);
    assert.match(log, /\[hotkey\] Wayland session: programs do not see the keyboard here/);
    assert.ok(!log.includes('[hotkey] keyboard hook installed'), 'no X11 hook claims to watch the keys');
    // The dictation shortcut asked of the desktop's portal, whose user chose Super+D.
    const bound = await portal.waitFor('the shortcut bound', (l) => l.bound);
    assert.deepEqual(bound.bound, [['dictation', 'Диктовка: удерживайте, говорите, отпустите', 'LOGO+d']]);
    await waitFor('the binding in the log', () =>
      readLog(app.home).includes('[hotkey] GlobalShortcuts portal: dictation bound to Super+D'),
    );
  });

  for (const [round, layout, vTypes, how] of [
    [1, 'us', 'v', 'binding'],
    [2, 'ru', 'м', 'binding'],
    [3, 'ru', 'м', 'portal'],
  ]) {
    const held = how === 'binding' ? 'Super+D bound in sway' : "the GlobalShortcuts portal's shortcut";
    test(`${held}, held and released under the ${layout} layout, dictates into the GTK field`, async () => {
      if (!field) {
        // The seat has a keyboard (and programs a keyboard focus) once the user's keyboard is there.
        keyboard = startLineTool(desktop, 'wlkey');
        await keyboard.ask(`layout ${layout}`, 'ok');
        field = startTool(desktop, '/usr/bin/python3', [gtkField]);
        const { ready } = await field.waitFor('the GTK field focused', (l) => 'ready' in l);
        assert.equal(ready, 0, 'a Wayland client, not an XWayland one');
      }
      const read = () => field.lines().findLast((l) => 'text' in l)?.text ?? '';
      // The layout is in force where the text goes: the key labelled V types what the layout has there.
      await keyboard.ask(`layout ${layout}`, 'ok');
      const beforeCheck = read();
      await keyboard.ask(`tap ${KEY_V}`, 'ok');
      await waitFor(`"${vTypes}" typed by the V key`, () => read() === beforeCheck + vTypes);

      const transcript = `Диктовка ${round}, раскладка ${layout}. Text, ёж.`;
      await service.api('DELETE', '/v1/test/transcripts');
      const queued = await service.api('POST', '/v1/test/transcripts', { transcripts: [transcript] });
      assert.ok(queued.status < 300, queued.text);
      const previous = `Буфер пользователя ${round}`;
      await desktop.copy(previous);
      await main.evaluate(() => {
        window.__phases = [];
        window.__vocadra__.listen('pipeline:state', (state) => {
          if (window.__phases.at(-1) !== state.phase) window.__phases.push(state.phase);
        });
      });
      const before = read();

      const press = () =>
        how === 'binding'
          ? keyboard.ask(`press ${KEY_SUPER} ${KEY_D}`, 'ok')
          : portal.proc.stdin.write('press dictation\n');
      const release = () =>
        how === 'binding'
          ? keyboard.ask(`release ${KEY_D} ${KEY_SUPER}`, 'ok')
          : portal.proc.stdin.write('release dictation\n');
      await press();
      await waitFor('recording', () => main.evaluate(() => window.__phases.includes('recording')));
      // The HUD at the bottom centre, where it is on X11, letting clicks through.
      const hud = await waitFor('the HUD on screen', async () =>
        (await app.windows()).find((w) => w.viewable && w.x === 730 && w.y === 892),
      );
      assert.deepEqual([hud.width, hud.height, hud.inputRects], [460, 140, 0]);
      await play(desktop, toneWav(join(desktop.scratch, `wayland-${round}.wav`), 440, 1.5), 'mic_feed');
      await release();

      const history = await waitFor(
        'the history entry',
        async () => {
          const items = JSON.parse(
            (await main.evaluate(() => localStorage.getItem('vocadra-history'))) ?? 'null',
          )?.state.items;
          return items?.length === round ? items : null;
        },
        30000,
      );
      assert.equal(history[0].cleanedText, transcript);
      await waitFor('the text in the GTK field', () => read() !== before);
      // Exactly the text, once, and nothing else added.
      await waitFor('the paste settled', () => read() === `${before}${transcript} `, 3000).catch(() => {
        assert.equal(read(), `${before}${transcript} `);
      });
      await waitFor("the user's clipboard back", async () => (await desktop.clipboard()) === previous);

      const remote = readLog(app.home)
        .split('\n')
        .filter((l) => l.includes('remote control: dictation'));
      assert.deepEqual(
        remote.slice(-2).map((l) => l.replace(/^.*remote control: /, '')),
        ['dictation start', 'dictation stop'],
      );
      assert.ok(!readLog(app.home).includes('nobody took the text'));
      // The HUD came and went without taking the keyboard from the field.
      const focused = JSON.parse(await desktop.swaymsg('-t', 'get_tree', '--raw'));
      const find = (node) =>
        node.focused ? node : [...node.nodes, ...node.floating_nodes].map(find).find(Boolean);
      assert.equal(find(focused)?.name, 'gtk_field');
    });
  }

  test('nothing of the test user is left running', async () => {
    await keyboard?.stop();
    await field?.stop();
    await app?.stop();
    await portal?.stop();
    keyboard = field = app = portal = null;
    await service?.stop();
    service = { stop: async () => {}, log: '' };
    left = await desktop.stop();
    desktop = { stop: async () => left, swayLog: '' };
    assert.deepEqual(left, [], 'every program of the desktop ended with it');
  });
});
