// Screenshots of every screen of the main window, for a person to look at: each one at the window's
// default size and at the smallest it allows, in the light and the dark theme, with long values (a
// long e-mail, long meeting and note titles). Not a test: it asserts nothing and only walks the app.
//
//   node tests/e2e/screens.mjs [out-dir] [filter] [sizes]
//
// Writes <out-dir>/<screen>-<width>x<height>-<theme>.png (default out-dir: build/dev/screens) and
// prints what a look can miss: texts cut by an ellipsis, placeholders wider than their field, boxes
// running over sideways and choices broken over two lines; `filter`, a regular expression, keeps the
// screens whose name it matches ("^(dialog|settings)-" for the dialogs); `sizes` "default" keeps only
// the default size (for comparing two builds, where the smallest adds little).
import { spawn } from 'node:child_process';
import { chmodSync, copyFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import {
  buildDir,
  invoke,
  isolatedHome,
  launchApp,
  sleep,
  startDesktop,
  startService,
  toneWavBytes,
  waitFor,
} from './harness.mjs';

// As config/window_set.cpp gives the main window: its size, then its minimum.
const ALL_SIZES = [
  [880, 600],
  [720, 520],
];
const THEMES = ['light', 'dark'];
const EMAIL = 'konstantin.konstantinopolsky.long-address@subdomain.example-company.com';
const PASSWORD = 'correct horse 1';
const LONG_TITLE =
  'Еженедельная синхронизация команды разработки мобильного приложения и отдела маркетинга по запуску';

const outDir = resolve(process.argv[2] ?? join(buildDir, 'screens'));
const filter = new RegExp(process.argv[3] ?? '');
const SIZES = process.argv[4] === 'default' ? ALL_SIZES.slice(0, 1) : ALL_SIZES;
mkdirSync(outDir, { recursive: true });

const desktop = await startDesktop();
// An update on offer, for its banner and the "Обновления" tab (only a download would read the files).
const feed = join(desktop.scratch, 'updates');
mkdirSync(join(feed, 'linux'), { recursive: true });
writeFileSync(
  join(feed, 'linux/manifest.json'),
  JSON.stringify({
    version: '9.9.9',
    notes: LONG_TITLE,
    pub_date: '2026-12-01T10:00:00Z',
    file: 'vocadra-9.9.9',
  }),
);
writeFileSync(join(feed, 'linux/vocadra-9.9.9'), 'not a program');
writeFileSync(join(feed, 'linux/vocadra-9.9.9.minisig'), 'not a signature');
const service = await startService(desktop.scratch, 'service', ['--updates', feed]);
const app = await launchApp(desktop, isolatedHome(desktop.scratch, 'user'), {
  extraEnv: { VOCADRA_API_ORIGIN: service.origin, VOCADRA_SITE_ORIGIN: service.origin },
});
let main = await app.page('main');
// A loaded machine answers slowly; the walk waits rather than fails.
main.setDefaultTimeout(120000);

const text = () => main.evaluate(() => document.body.innerText);
const waitText = (what, timeout) =>
  waitFor(`"${what}" on screen`, async () => (await text()).includes(what), timeout);
const click = (label, tag = 'button') => main.locator(`${tag}::-p-text(${label})`).click();

async function shoot(name) {
  if (!filter.test(name)) return;
  for (const [width, height] of SIZES) {
    await invoke(main, 'shell:window.set_size', { label: 'main', width, height, unit: 'logical' });
    await waitFor(`the window at ${width}×${height}`, () =>
      main.evaluate((w, h) => window.innerWidth === w && window.innerHeight === h, width, height),
    );
    for (const theme of THEMES) {
      await main.evaluate((t) => (document.documentElement.dataset.theme = t), theme);
      // Past the dialogs' entry animations and the resize's relayout.
      await sleep(450);
      await main.screenshot({ path: join(outDir, `${name}-${width}x${height}-${theme}.png`) });
    }
    for (const problem of await layoutProblems()) console.log(`${name} ${width}×${height}: ${problem}`);
  }
  await invoke(main, 'shell:window.set_size', { label: 'main', width: 880, height: 600, unit: 'logical' });
}

// What a look at the page may miss: text cut short by an ellipsis, a placeholder wider than its
// field, and a box whose content runs past its right edge.
function layoutProblems() {
  return main.evaluate(() => {
    const problems = [];
    const label = (el) =>
      `${el.tagName.toLowerCase()}.${[...el.classList].join('.')} «${(el.innerText || el.placeholder || '').slice(0, 50)}»`;
    const context = document.createElement('canvas').getContext('2d');
    for (const el of document.querySelectorAll('body *')) {
      const style = getComputedStyle(el);
      if (style.display === 'none' || style.visibility === 'hidden' || el.getClientRects().length === 0)
        continue;
      if (style.textOverflow === 'ellipsis' && el.scrollWidth > el.clientWidth + 1)
        problems.push(`cut: ${label(el)}`);
      if ((el.tagName === 'INPUT' || el.tagName === 'TEXTAREA') && el.placeholder && !el.value) {
        context.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
        const spacing = parseFloat(style.letterSpacing) || 0;
        const needed = context.measureText(el.placeholder).width + spacing * el.placeholder.length;
        const room = el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
        if (needed > room + 1) problems.push(`placeholder cut: ${label(el)}`);
      }
      if (
        style.overflowX !== 'visible' &&
        el.scrollWidth > el.clientWidth + 1 &&
        style.textOverflow !== 'ellipsis'
      )
        problems.push(`runs over sideways (${el.scrollWidth} > ${el.clientWidth}): ${label(el)}`);
    }
    for (const el of document.querySelectorAll('.settings-choice')) {
      const tops = new Set([...el.children].map((child) => child.offsetTop));
      if (tops.size > 1) problems.push(`choice wraps: ${label(el)}`);
    }
    if (document.documentElement.scrollWidth > window.innerWidth) problems.push('the page scrolls sideways');
    return problems;
  });
}

async function api(method, path, body, token) {
  const answer = await service.api(method, path, body, token);
  if (answer.status >= 300) throw new Error(`${method} ${path}: ${answer.status} ${answer.text}`);
  return answer.json;
}

// Asana linked for the signed-in user through the service's own consent page.
async function linkAsana(token) {
  const started = await api('POST', '/v1/integrations/asana/start', { appState: 'screens-state-1' }, token);
  const consent = await (await fetch(started.authorizeUrl)).text();
  const ticket = /name="ticket" value="([^"]+)"/.exec(consent)[1];
  const page = new URL(started.authorizeUrl);
  const allowed = await fetch(page.origin + page.pathname, {
    method: 'POST',
    body: new URLSearchParams({ ticket, decision: 'allow' }),
    redirect: 'manual',
  });
  const link = new URL(allowed.headers.get('location')).searchParams.get('link');
  await api('POST', '/v1/integrations/asana/finalize', { linkToken: link }, token);
}

// A finished record of `source` on the service, with a transcript of a few sentences and `title`.
async function makeRecord(token, source, title, extra = {}) {
  await api('POST', '/v1/test/transcripts', {
    transcripts: [
      {
        segments: [
          { start: 0, text: 'We need the quarterly report by Friday, with the numbers from every region.' },
          { start: 4, text: 'I will send the slides tomorrow and book the big meeting room.' },
          { start: 8, text: 'Anna will call the client about the contract next week.' },
        ],
      },
    ],
  });
  const { meetingId } = await api('POST', '/v1/meeting/initiate', { source, ...extra }, token);
  const wav = toneWavBytes(440, 12, 16000);
  const form = new FormData();
  form.set('chunkIndex', '0');
  form.set('chunk', new Blob([wav]), 'chunk-0');
  const chunk = await fetch(`${service.origin}/v1/meeting/${meetingId}/chunk`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${token}` },
    body: form,
  });
  if (!chunk.ok) throw new Error(`chunk: ${chunk.status} ${await chunk.text()}`);
  await api(
    'POST',
    `/v1/meeting/${meetingId}/finalize`,
    { totalChunks: 1, durationSec: 12, fileSize: wav.length },
    token,
  );
  await waitFor('the record processed', async () => {
    const status = await api('GET', `/v1/meeting/${meetingId}/status`, undefined, token);
    if (status.status === 'FAILED') throw new Error(`the record failed: ${JSON.stringify(status)}`);
    return status.status === 'DONE';
  });
  await api('PATCH', `/v1/meeting/${meetingId}`, { title }, token);
  return meetingId;
}

try {
  // ---- before sign-in
  await waitText('С возвращением', 60000);
  await shoot('signin');
  await main.locator('input[type=email]').fill(EMAIL);
  await main.locator('input[type=password]').fill('wrong password 1');
  await click('Войти');
  await waitText('Неверный email или пароль');
  await shoot('signin-error');
  await click('Создать');
  await waitText('Создайте аккаунт');
  await shoot('register');
  await main.locator('input[type=email]').fill(EMAIL);
  await main.locator('input[type=password]').fill(PASSWORD);
  await click('Зарегистрироваться');

  // ---- the first-run guide
  await waitText('Добро пожаловать в Vocadra');
  await shoot('guide-welcome');
  await click('Начать');
  await waitText('Доступ к микрофону');
  await shoot('guide-microphone');
  await click('Проверить микрофон');
  await waitText('Микрофон работает ✓');
  await click('Далее');
  await waitText('Горячая клавиша');
  await shoot('guide-hotkey');
  await click('Далее');
  await waitText('Готово!');
  await shoot('guide-done');
  await click('Начать');
  await waitText('Всё подключено');

  // ---- the sections, empty
  for (const section of ['История', 'Созвоны', 'Встречи', 'Заметки']) {
    await click(section);
    await sleep(300);
    await shoot(`section-${section}-empty`);
  }

  // ---- the settings dialog, every tab
  await click('Настройки');
  await waitFor('the settings dialog', () => main.evaluate(() => !!document.querySelector('.settings')));
  const tabs = await main.evaluate(() =>
    [...document.querySelectorAll('.settings__tab')].map((t) => t.textContent),
  );
  for (const [i, tab] of tabs.entries()) {
    await main.evaluate((n) => document.querySelectorAll('.settings__tab')[n].click(), i);
    await sleep(300);
    await shoot(`settings-${i + 1}-${tab}`);
  }
  // The note hotkey switched off, so its choice shows "Выкл" as the current entry.
  await main.evaluate(() =>
    [...document.querySelectorAll('.settings__tab')].find((t) => t.textContent === 'Запись').click(),
  );
  await main.keyboard.press('Escape');

  // ---- the data the sections show
  const tokens = JSON.parse((await invoke(main, 'tokens_get')).value);
  const token = tokens.accessToken;
  const now = new Date();
  const day = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}-${String(now.getDate()).padStart(2, '0')}`;
  await makeRecord(token, 'CALL', LONG_TITLE, { appName: 'Zoom' });
  await makeRecord(token, 'CALL', 'Созвон с клиентом');
  await makeRecord(token, 'IN_PERSON', LONG_TITLE);
  await makeRecord(token, 'VOICE_NOTE', LONG_TITLE, { noteDate: day });
  await main.evaluate(() => {
    const long =
      'Проверка длинной диктовки: нужно подготовить квартальный отчёт к пятнице, собрать цифры по всем регионам, согласовать слайды с отделом маркетинга и забронировать большую переговорную на вторник.';
    const items = [0, 1, 2].map((i) => ({
      id: `e2e-${i}`,
      date: new Date(Date.now() - i * 3600_000).toISOString(),
      durationSec: 3.4 + i,
      rawText: long,
      cleanedText: i === 1 ? 'Короткая фраза.' : long,
      appName: i === 0 ? 'org.example.VeryLongApplicationNameForTheDesktop' : 'xterm',
      cleanupFailed: false,
    }));
    localStorage.setItem('vocadra-history', JSON.stringify({ state: { items }, version: 0 }));
  });
  await main.reload();
  main = await app.page('main');
  main.setDefaultTimeout(120000);
  await waitText('Всё подключено', 60000);

  await shoot('section-История');
  await main.evaluate(() => document.querySelector('.history-card__open')?.click());
  await sleep(400);
  await shoot('dialog-history-entry');
  await main.keyboard.press('Escape');

  for (const section of ['Созвоны', 'Встречи']) {
    await click(section);
    await waitFor(`a record in ${section}`, () =>
      main.evaluate(() => !!document.querySelector('.meeting-card--open')),
    );
    await shoot(`section-${section}`);
  }
  await linkAsana(token);
  await click('Созвоны');
  await main.evaluate((title) => {
    const cards = [...document.querySelectorAll('.meeting-card--open .meeting-card__main')];
    cards.find((c) => c.innerText.includes(title.slice(0, 30))).click();
  }, LONG_TITLE);
  await waitFor('the record dialog', () => main.evaluate(() => !!document.querySelector('.record-dialog')));
  await waitText('Конспект').catch(() => undefined);
  await shoot('dialog-record');
  await click('Отправить в Asana');
  await sleep(800);
  await shoot('dialog-asana');
  await main.select('.asana-field:nth-child(2) select', 'new');
  await sleep(300);
  await shoot('dialog-asana-new-project');
  await main.keyboard.press('Escape');
  await sleep(200);
  await click('Чат по созвону');
  await sleep(500);
  await shoot('dialog-chat');
  await main.keyboard.press('Escape');
  await sleep(200);
  await main.keyboard.press('Escape');

  await click('Заметки');
  await waitFor('the note card', () => main.evaluate(() => !!document.querySelector('.note-card')));
  await shoot('section-Заметки');
  await main.evaluate(() => document.querySelector('.note-card button, .note-card')?.click());
  await sleep(500);
  await shoot('dialog-note');
  await click('Изменить дату');
  await sleep(300);
  await shoot('dialog-note-date');
  await click('Отмена');
  await click('Напомнить');
  await sleep(300);
  await shoot('dialog-note-reminder');
  await click('Сохранить');
  await waitText('Напоминание:');
  await shoot('dialog-note-reminded');
  await click('Чат по заметке');
  await sleep(500);
  await shoot('dialog-note-chat');
  await main.keyboard.press('Escape');
  await sleep(200);
  await main.keyboard.press('Escape');

  await click('Созвоны');
  await click('Записать');
  await sleep(500);
  await shoot('dialog-recording-notice');
  await main.keyboard.press('Escape');

  await click('Настройки');
  for (const tab of ['Интеграции', 'Профили']) {
    await main.evaluate(
      (t) => [...document.querySelectorAll('.settings__tab')].find((b) => b.textContent === t).click(),
      tab,
    );
    await sleep(500);
    await shoot(`settings-${tab}-connected`);
  }
  await click('Добавить профиль');
  await sleep(300);
  await shoot('settings-Профили-form');
  await main.locator('input[placeholder^="Название профиля"]').fill('Рабочий');
  await main.keyboard.press('Enter');
  await waitText('Профиль маршрутизации');
  await sleep(500);
  await shoot('dialog-profile');
  await main.locator('.profile-dialog ::-p-text(Удалить)').click();
  await sleep(200);
  await shoot('dialog-profile-delete');
  await main.keyboard.press('Escape');
  await sleep(200);
  await main.keyboard.press('Escape');

  // The banners over the frame: a program recording the microphone looks like a call (the sound
  // server names it by its binary, here a long one); once it stops, the offered update shows.
  const caller = join(desktop.scratch, 'VeryLongConferencingApplicationName');
  copyFileSync('/usr/bin/pacat', caller);
  chmodSync(caller, 0o755);
  const call = spawn(caller, ['--record', '--raw', '--device=virtual_mic', '/dev/null'], {
    env: desktop.env,
    stdio: 'ignore',
  });
  try {
    await waitText('Похоже, идёт созвон', 20000);
    await click('Заметки');
    await shoot('banner-call');
  } finally {
    call.kill();
  }
  await waitText('Доступно обновление', 30000);
  await shoot('banner-update');
  await click('Настройки');
  await main.evaluate(() =>
    [...document.querySelectorAll('.settings__tab')].find((b) => b.textContent === 'Обновления').click(),
  );
  await sleep(500);
  await shoot('settings-Обновления-offer');
  await main.keyboard.press('Escape');

  await main.evaluate(() => window.__vocadra__.emit('open-about', null));
  await waitText('Почта');
  await shoot('settings-about-long-email');
  await click('Выслать код').catch(() => undefined);
  await sleep(600);
  await shoot('settings-about-code');
} finally {
  await app.stop().catch(() => undefined);
  await service.stop();
  await desktop.stop();
}
console.log(`screenshots in ${outDir}`);
