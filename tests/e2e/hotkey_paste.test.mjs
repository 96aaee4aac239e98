// The whole of a dictation's edges as a user meets them: a key held anywhere on the desktop raises the
// events in the app's pages, and text handed to `paste` appears in another application's window with
// the user's clipboard text put back afterwards.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  invoke,
  isolatedHome,
  launchApp,
  readLog,
  sleep,
  startDesktop,
  startTool,
  tool,
  waitFor,
} from './harness.mjs';

describe('hotkey and paste', () => {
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

  test('holding right Alt raises dictation:start and dictation:stop in every page', async () => {
    for (const label of ['main', 'hud'])
      await (
        await app.page(label)
      ).evaluate(() => {
        window.__hotkey = [];
        for (const name of ['dictation:start', 'dictation:stop'])
          window.__vocadra__.listen(name, (payload, event) => window.__hotkey.push([event, payload]));
      });
    const main = await app.page('main');
    const registered = await invoke(main, 'start_hotkey', {
      binding: { kind: 'modifier', key: 'ralt', label: 'Правый Alt' },
      mode: 'push',
      action: 'dictation',
    });
    assert.deepEqual(registered, { ok: true, value: null });
    await waitFor('hook installed', () => readLog(app.home).includes('[hotkey] keyboard hook installed'));

    await tool(desktop, 'xkey', ['+Alt_R', 'sleep:600', '-Alt_R']);
    for (const label of ['main', 'hud']) {
      const page = await app.page(label);
      const seen = await waitFor(`events in ${label}`, async () => {
        const e = await page.evaluate(() => window.__hotkey);
        return e.length >= 2 ? e : null;
      });
      assert.deepEqual(
        seen,
        [
          ['dictation:start', null],
          ['dictation:stop', null],
        ],
        label,
      );
    }
    const log = readLog(app.home);
    assert.match(log, /\[hotkey\] register slot=0 modifier vk=0xA5 mode=push -> dictation:start\n/);
    assert.match(log, /\[hotkey\] dictation:start\n[^\n]*\[hotkey\] dictation:stop\n/);
  });

  test('paste types Cyrillic text into the focused window and puts the old clipboard text back', async () => {
    const owner = startTool(desktop, 'xtarget', ['--set-clipboard', 'старый текст']);
    await owner.waitFor('clipboard owned', (l) => l.owned);
    const target = startTool(desktop, 'xtarget');
    try {
      await target.waitFor('target focused', (l) => l.ready);
      const main = await app.page('main');
      const text = 'Привет, мир! Это диктовка.';
      assert.deepEqual(await invoke(main, 'paste', { text }), { ok: true, value: { delivered: true } });
      const pasted = await target.waitFor('pasted text', (l) => 'paste' in l);
      assert.equal(pasted.paste, text);
      const after = JSON.parse(await tool(desktop, 'xtarget', ['--read-clipboard']));
      assert.equal(after.clipboard, 'старый текст');

      // Empty text does nothing at all: no keys, clipboard untouched.
      assert.deepEqual(await invoke(main, 'paste', { text: '' }), { ok: true, value: { delivered: true } });
      await sleep(300);
      assert.equal(target.lines().filter((l) => 'paste' in l).length, 1);
    } finally {
      await target.stop();
      await owner.stop();
    }
  });

  // The keys reach our own window through the same event loop that serves the page, so a paste that held
  // that loop until the old text was back would type the old text here.
  test('paste types the new text into a field of the app itself and puts the old clipboard text back', async () => {
    const owner = startTool(desktop, 'xtarget', ['--set-clipboard', 'старый текст']);
    await owner.waitFor('clipboard owned', (l) => l.owned);
    try {
      const main = await app.page('main');
      const window = (await app.windows()).find((w) => w.viewable);
      assert.ok(window, 'the main window is on the screen');
      await app.focusWindow(window.id);
      await main.evaluate(() => {
        const field = document.createElement('textarea');
        field.id = 'paste-field';
        document.body.append(field);
        field.focus();
      });
      await waitFor('field focused', () => main.evaluate(() => document.hasFocus()));

      for (const text of ['Привет, мир', 'Вторая диктовка']) {
        await main.evaluate(() => {
          document.getElementById('paste-field').value = '';
        });
        assert.deepEqual(await invoke(main, 'paste', { text }), {
          ok: true,
          value: { delivered: true },
        });
        const typed = await waitFor('text in the field', async () => {
          const value = await main.evaluate(() => document.getElementById('paste-field').value);
          return value || null;
        });
        assert.equal(typed, text);
        const after = JSON.parse(await tool(desktop, 'xtarget', ['--read-clipboard']));
        assert.equal(after.clipboard, 'старый текст');
      }
    } finally {
      await (await app.page('main')).evaluate(() => document.getElementById('paste-field')?.remove());
      await owner.stop();
    }
  });

  // An image the user had copied (with its text) is what other programs get again afterwards.
  test('every format of what the user had copied comes back after the paste', async () => {
    const png = join(desktop.scratch, 'copied.png');
    // Printable bytes, so xtarget's answer can be compared whole.
    writeFileSync(png, 'PNG stand-in: 0123456789');
    const owner = startTool(desktop, 'xtarget', ['--set-clipboard', 'подпись', '--also', `image/png=${png}`]);
    await owner.waitFor('clipboard owned', (l) => l.owned);
    const target = startTool(desktop, 'xtarget');
    try {
      await target.waitFor('target focused', (l) => l.ready);
      const main = await app.page('main');
      const result = await invoke(main, 'paste', { text: 'диктовка' });
      assert.deepEqual(result, { ok: true, value: { delivered: true } });
      assert.equal((await target.waitFor('pasted text', (l) => 'paste' in l)).paste, 'диктовка');
      const targets = JSON.parse(await tool(desktop, 'xtarget', ['--read-clipboard', 'TARGETS']));
      assert.ok(targets.atoms.includes('image/png'), targets.atoms.join(' '));
      assert.ok(!targets.atoms.includes('x-kde-passwordManagerHint'), 'what the user copied is not hidden');
      const image = JSON.parse(await tool(desktop, 'xtarget', ['--read-clipboard', 'image/png']));
      assert.deepEqual([image.type, image.clipboard], ['image/png', 'PNG stand-in: 0123456789']);
      const text = JSON.parse(await tool(desktop, 'xtarget', ['--read-clipboard']));
      assert.equal(text.clipboard, 'подпись');
    } finally {
      await target.stop();
      await owner.stop();
    }
  });

  // A window that takes no paste: the text must not vanish with the old clipboard coming back.
  test('a paste nobody takes leaves the text on the clipboard as an ordinary text', async () => {
    const owner = startTool(desktop, 'xtarget', ['--set-clipboard', 'старый текст']);
    await owner.waitFor('clipboard owned', (l) => l.owned);
    const deaf = startTool(desktop, 'xtarget', ['--deaf']);
    try {
      await deaf.waitFor('target focused', (l) => l.ready);
      const main = await app.page('main');
      const result = await invoke(main, 'paste', { text: 'не потеряется' });
      assert.deepEqual(result, { ok: true, value: { delivered: false } });
      const after = JSON.parse(await tool(desktop, 'xtarget', ['--read-clipboard']));
      assert.equal(after.clipboard, 'не потеряется');
      const targets = JSON.parse(await tool(desktop, 'xtarget', ['--read-clipboard', 'TARGETS']));
      assert.ok(!targets.atoms.includes('x-kde-passwordManagerHint'), 'clipboard managers may keep it');
      assert.match(readLog(app.home), /\[paste\] nobody took the text after Ctrl\+V into xtarget\/XTarget/);
    } finally {
      await deaf.stop();
      await owner.stop();
    }
  });
});
