// A new user against the reference service: register, the first-run guide, the frame, signing out and in,
// staying signed in across restarts, the browser sign-in return, e-mail verification and account deletion.
import { after, afterEach, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  artifactsDir,
  fakeBrowser,
  invoke,
  isolatedHome,
  launchApp,
  sleep,
  startAgain,
  startDesktop,
  startService,
  waitFor,
} from './harness.mjs';

const EMAIL = 'anna@example.com';
const PASSWORD = 'correct horse 1';
const ACCESS_TTL = 4;
let desktop, service, home, app, main, opened;

const text = (page) => page.evaluate(() => document.body.innerText);
const waitText = (page, what, timeout) =>
  waitFor(`"${what}" on screen`, async () => (await text(page)).includes(what), timeout);
const click = (page, label, tag = 'button') => page.locator(`${tag}::-p-text(${label})`).click();
// After the dialogs' and screens' short entry animations have settled.
const shot = async (page, name) => {
  await sleep(400);
  await page.screenshot({ path: join(artifactsDir, `${name}.png`) });
};

async function launch() {
  app = await launchApp(desktop, home, {
    extraEnv: { VOCADRA_API_ORIGIN: service.origin, VOCADRA_SITE_ORIGIN: service.origin },
  });
  main = await app.page('main');
}

// Sets the theme field of the settings record the way the settings page will, then reloads the page.
async function setTheme(theme) {
  await main.evaluate((t) => {
    const record = JSON.parse(localStorage.getItem('vocadra-settings') ?? '{"state":{},"version":0}');
    record.state.theme = t;
    localStorage.setItem('vocadra-settings', JSON.stringify(record));
  }, theme);
  await main.reload();
  main = await app.page('main');
  await waitFor(`the ${theme} theme`, () =>
    main.evaluate((t) => document.documentElement.dataset.theme === t, theme),
  );
}

async function signIn(password) {
  await main.locator('input[type=email]').fill(EMAIL);
  await main.locator('input[type=password]').fill(password);
  await click(main, 'Войти');
}

before(async () => {
  mkdirSync(artifactsDir, { recursive: true });
  desktop = await startDesktop();
  service = await startService(desktop.scratch, 'service', ['--access-ttl', String(ACCESS_TTL)]);
  home = isolatedHome(desktop.scratch, 'anna');
  opened = fakeBrowser(desktop.scratch, home);
  await launch();
});
// What the page showed when a test failed, for whoever reads the report.
afterEach(async (t) => {
  if (!t.passed && main)
    await main
      .screenshot({ path: join(artifactsDir, `failed-${t.name.slice(0, 40).replace(/\W+/g, '-')}.png`) })
      .catch(() => {});
});
after(async () => {
  await app?.stop();
  await service?.stop();
  await desktop?.stop();
});

test('a new user registers, goes through the guide and reaches the frame', async () => {
  await waitText(main, 'С возвращением');
  // "auto" follows the desktop, which is light under Xvfb; the dark look is chosen here on purpose.
  await setTheme('dark');
  await shot(main, 'signin-dark');
  await click(main, 'Создать');
  await waitText(main, 'Создайте аккаунт');
  await main.locator('input[type=email]').fill(`  ${EMAIL} `);
  await main.locator('input[type=password]').fill(PASSWORD);
  await click(main, 'Зарегистрироваться');

  await waitText(main, 'Добро пожаловать в Vocadra');
  await shot(main, 'guide-welcome-dark');
  await click(main, 'Начать');
  await waitText(main, 'Доступ к микрофону');
  await click(main, 'Проверить микрофон');
  await waitText(main, 'Микрофон работает ✓');
  await click(main, 'Далее');
  await waitText(main, 'Горячая клавиша');
  assert.match(await text(main), /По умолчанию — Правый Alt\./);
  await shot(main, 'guide-hotkey-dark');
  await click(main, 'Далее');
  await waitText(main, 'Готово!');
  await click(main, 'Начать');

  await waitText(main, 'Всё подключено');
  assert.equal(await main.title(), 'Vocadra 1.1.1');
  assert.match(await text(main), /Vocadra v1\.1\.1/);
  await shot(main, 'frame-dark');
  const me = await service.api('POST', '/v1/auth/login', { email: EMAIL, password: PASSWORD, hwHash: 'x' });
  assert.equal(me.status, 200, 'the account exists on the service with the trimmed address');
});

test('tray-style events switch sections and open the about tab', async () => {
  const current = () => main.evaluate(() => document.querySelector('[aria-current=page]')?.textContent);
  assert.equal(await current(), 'История');
  await main.evaluate(() => window.__vocadra__.emit('navigate', 'notes'));
  await waitFor('the notes section', async () => (await current()) === 'Заметки');
  for (const payload of ['settings', 'Notes', null])
    await main.evaluate((p) => window.__vocadra__.emit('navigate', p), payload);
  await main.evaluate(() => window.__vocadra__.emit('navigate', 'meetings'));
  await waitFor('the meetings section', async () => (await current()) === 'Созвоны', 5000);
  await main.evaluate(() => window.__vocadra__.emit('navigate', 'notes'));
  await waitFor('back to notes', async () => (await current()) === 'Заметки');
  await main.evaluate(() => window.__vocadra__.emit('open-about', null));
  await waitText(main, 'Почта');
  assert.ok((await text(main)).includes(EMAIL));
});

test('the e-mail is verified with the code the service sent', async () => {
  await waitText(main, 'Подтвердите почту');
  await click(main, 'Выслать код');
  const input = main.locator('input[placeholder="6-значный код"]');
  await input.wait();
  const { json } = await service.api('GET', `/v1/test/last-code?email=${encodeURIComponent(EMAIL)}`);
  await input.fill(`a${json.code} x`);
  assert.equal(
    await main.$eval('input[placeholder="6-значный код"]', (e) => e.value),
    json.code,
    'only the digits stay',
  );
  await click(main, 'Подтвердить');
  await waitFor('the card gone', async () => !(await text(main)).includes('Подтвердите почту'));
  assert.match(await text(main), /подтв\./);
  await shot(main, 'about-dark');
});

test('sign out, a wrong password in Russian, then the right one', async () => {
  await click(main, 'Выйти из аккаунта');
  await waitText(main, 'С возвращением');
  await signIn('wrong password 1');
  await waitText(main, 'Неверный email или пароль');
  await main.locator('input[type=password]').fill('');
  await signIn(PASSWORD);
  await waitText(main, 'Всё подключено');
  // The sign-out was made from the settings dialog; the new sign-in does not open it again.
  assert.equal(await main.$('[role=dialog]'), null);
});

test('after a restart the user is still signed in, with an expired access token renewed', async () => {
  const before = (await invoke(main, 'tokens_get')).value;
  await app.stop();
  await sleep((ACCESS_TTL + 1) * 1000); // the access token has expired meanwhile
  await launch();
  await waitText(main, 'Всё подключено');
  const after = (await invoke(main, 'tokens_get')).value;
  assert.notEqual(after, before, 'the refresh rotated the pair');
  assert.ok(JSON.parse(after).accessToken);
});

test('the light theme', async () => {
  await setTheme('light');
  await waitText(main, 'Всё подключено');
  await shot(main, 'frame-light');
  await main.evaluate(() => window.__vocadra__.emit('open-about', null));
  await waitText(main, 'Почта');
  await shot(main, 'about-light');
});

test('the web sign-in page returns through a second start with vocadra://auth; a wrong state is refused', async () => {
  await main.evaluate(() => window.__vocadra__.emit('open-about', null));
  await click(main, 'Выйти из аккаунта');
  await waitText(main, 'С возвращением');
  await shot(main, 'signin-light');

  // A stale link first: the pending state does not match.
  await click(main, 'Войти по коду из почты (OTP) →');
  const first = await waitFor('the web sign-in page opened', () =>
    opened().find((u) => u.includes('/auth?')),
  );
  const url = new URL(first);
  assert.equal(url.origin + url.pathname, `${service.origin}/auth`);
  assert.equal(url.searchParams.get('source'), 'app');
  const state = url.searchParams.get('state');
  assert.match(state, /^[0-9a-f]{32}$/);

  const login = await service.api('POST', '/v1/auth/login', {
    email: EMAIL,
    password: PASSWORD,
    hwHash: 'x',
  });
  const wrong = `vocadra://auth?state=${'0'.repeat(32)}&token=${login.json.accessToken}&refresh=${login.json.refreshToken}`;
  assert.equal(await startAgain(desktop, home, [wrong]), 0);
  await waitText(main, 'Сессия входа устарела — попробуйте войти заново');

  // The real thing: the browser signs in on the service's page, which sends it to vocadra://auth.
  await click(main, 'Войти по коду из почты (OTP) →');
  const second = await waitFor('a fresh page opened', () => opened().filter((u) => u.includes('/auth?'))[1]);
  const fresh = new URL(second).searchParams.get('state');
  const form = new URLSearchParams({ email: EMAIL, password: PASSWORD, state: fresh, source: 'app' });
  const res = await fetch(`${service.origin}/auth/password`, {
    method: 'POST',
    body: form,
    redirect: 'manual',
  });
  assert.equal(res.status, 303);
  const link = res.headers.get('location');
  assert.match(link, /^vocadra:\/\/auth\?/);
  assert.equal(await startAgain(desktop, home, [link]), 0);
  await waitText(main, 'Всё подключено');
});

test('deleting the account signs out and the service forgets the user', async () => {
  await main.evaluate(() => window.__vocadra__.emit('open-about', null));
  await click(main, 'Удалить аккаунт');
  await waitText(main, 'Точно удалить?');
  await click(main, 'Да, удалить');
  await waitText(main, 'С возвращением');
  assert.deepEqual(await invoke(main, 'tokens_get'), { ok: true, value: null });
  const login = await service.api('POST', '/v1/auth/login', {
    email: EMAIL,
    password: PASSWORD,
    hwHash: 'x',
  });
  assert.equal(login.status, 401);
  assert.equal(login.json.code, 'invalid_credentials');
});
