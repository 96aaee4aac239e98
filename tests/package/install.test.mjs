// The Debian packages as a user gets them: those `./dev package` made in build/packages/ checked by lintian,
// installed with apt, the service started as its unit starts it (by systemd where it runs, else by the
// unit's own command line as the unit's user), the installed app signed in against it and reached by a
// vocadra:// link through xdg-open, then both packages removed and nothing they installed left behind.
// Needs root. The packages are taken away again however the tests end.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';
import {
  artifactsDir,
  freePort,
  invoke,
  isolatedHome,
  launchApp,
  readLog,
  sleep,
  startDesktop,
  waitFor,
} from '../e2e/harness.mjs';

const run = promisify(execFile);
const packagesDir = resolve(process.env.VOCADRA_PACKAGES ?? 'build/packages');
const PACKAGES = ['vocadra', 'vocadra-service'];
const UNIT = '/lib/systemd/system/vocadra-service.service';
const CONFIG = '/etc/vocadra-service/vocadra-service.conf';
const DATA = '/var/lib/vocadra-service';
const EMAIL = 'packaged@example.com';
const PASSWORD = 'correct horse 1';
const withSystemd = existsSync('/run/systemd/system');

const debs = existsSync(packagesDir)
  ? readdirSync(packagesDir)
      .filter((name) => name.endsWith('.deb'))
      .map((name) => join(packagesDir, name))
  : [];
const apt = (...args) =>
  run('apt-get', ['-y', '-q', ...args], {
    env: { ...process.env, DEBIAN_FRONTEND: 'noninteractive' },
    maxBuffer: 1 << 24,
  });
// dpkg's word for the package's state ("installed", "config-files", "half-configured", …), "" for none.
const state = (name) => {
  try {
    return execFileSync('dpkg-query', ['-W', '-f=${Status}', name], {
      encoding: 'utf8',
      stdio: ['ignore', 'pipe', 'ignore'],
    }).split(' ')[2];
  } catch {
    return '';
  }
};
const installed = (name) => state(name) === 'installed';
const user = (name) => {
  try {
    return execFileSync('getent', ['passwd', name], {
      encoding: 'utf8',
      stdio: ['ignore', 'pipe', 'ignore'],
    }).split(':');
  } catch {
    return null;
  }
};

// The paths each package brings, as dpkg-deb lists them, and which of them were there before it came.
const contents = {};
let desktop, home, app, main, service;

let userBefore = true;

// Also what a failed purge would leave (a system user still running a process cannot be deleted).
function removeEverything() {
  if (service?.proc && !service.ended) service.proc.kill('SIGKILL');
  const left = PACKAGES.filter((name) => !['', 'not-installed'].includes(state(name)));
  if (left.length > 0)
    execFileSync('apt-get', ['-y', '-q', 'purge', ...left], {
      env: { ...process.env, DEBIAN_FRONTEND: 'noninteractive' },
      stdio: 'ignore',
    });
  if (!userBefore && user('_vocadra')) {
    execFileSync('deluser', ['--system', '--quiet', '_vocadra'], { stdio: 'ignore' });
    rmSync(DATA, { recursive: true, force: true });
    rmSync('/etc/vocadra-service', { recursive: true, force: true });
  }
}
// Interrupted runs take the packages away too; other developers' tests must not find them installed.
for (const signal of ['SIGINT', 'SIGTERM'])
  process.once(signal, () => {
    removeEverything();
    process.exit(130);
  });

before(async () => {
  assert.equal(process.getuid(), 0, 'installing packages needs root');
  assert.deepEqual(
    debs.map((file) => file.replace(/.*\//, '').replace(/_.*/, '')).sort(),
    ['vocadra', 'vocadra-service'],
    `one package each in ${packagesDir} (./dev package makes them)`,
  );
  for (const name of PACKAGES)
    assert.ok(!state(name) || state(name) === 'not-installed', `${name} is on this machine; purge it first`);
  userBefore = user('_vocadra') !== null;
  for (const deb of debs) {
    const { stdout } = await run('dpkg-deb', ['-c', deb], { maxBuffer: 1 << 24 });
    const paths = stdout
      .split('\n')
      .filter(Boolean)
      .map((line) => line.slice(line.indexOf('./') + 1).replace(/ -> .*$/, ''))
      .map((path) => (path.length > 1 ? path.replace(/\/$/, '') : path));
    contents[deb] = paths.map((path) => ({ path, before: existsSync(path) }));
  }
  mkdirSync(artifactsDir, { recursive: true });
  desktop = await startDesktop();
});

after(async () => {
  await app?.stop().catch(() => {});
  removeEverything();
  await desktop?.stop();
});

test('lintian finds no errors in either package', async () => {
  const result = await run('lintian', ['--fail-on', 'error', '--display-info', ...debs]).catch((e) => e);
  const output = `${result.stdout}${result.stderr}`.replace(/^running with root privileges.*\n/m, '');
  if (output.trim()) console.log(output.trim());
  assert.equal(result.code ?? 0, 0, output);
  assert.doesNotMatch(output, /^E: /m);
});

test('apt installs both, with the libraries the programs link as dependencies', async () => {
  await apt('install', ...debs);
  for (const name of PACKAGES) assert.ok(installed(name), name);
  const depends = execFileSync('dpkg-query', ['-W', '-f=${Depends}', 'vocadra'], { encoding: 'utf8' });
  for (const library of ['libqt6webenginecore6', 'libsecret-1-0', 'libpulse0', 'libcurl4'])
    assert.match(depends, new RegExp(`\\b${library}\\b`), `vocadra depends on ${library}`);
  const serviceDepends = execFileSync('dpkg-query', ['-W', '-f=${Depends}', 'vocadra-service'], {
    encoding: 'utf8',
  });
  assert.match(serviceDepends, /\blibpocketsphinx3\b/);
  assert.match(serviceDepends, /\blibsqlite3-0\b/);

  await run('desktop-file-validate', ['/usr/share/applications/ru.vocadra.app.desktop']);
  const entry = readFileSync('/usr/share/applications/ru.vocadra.app.desktop', 'utf8');
  assert.match(entry, /^Name=Vocadra$/m);
  assert.match(entry, /^Exec=\/usr\/bin\/vocadra %u$/m);
  assert.match(entry, /^MimeType=x-scheme-handler\/vocadra;$/m);
  assert.match(entry, /^Categories=AudioVideo;Audio;Utility;$/m);
  assert.doesNotMatch(entry, /NoDisplay/);
  await run('appstreamcli', ['validate', '--no-net', '/usr/share/metainfo/ru.vocadra.app.metainfo.xml']);
  for (const size of [16, 22, 24, 32, 48, 64, 128, 256, 512]) {
    const icon = readFileSync(`/usr/share/icons/hicolor/${size}x${size}/apps/ru.vocadra.app.png`);
    assert.deepEqual([icon.readUInt32BE(16), icon.readUInt32BE(20)], [size, size], `the ${size} px icon`);
  }
  assert.ok(existsSync('/usr/share/icons/hicolor/scalable/apps/ru.vocadra.app.svg'));
  const { stdout: manual } = await run('man', ['-P', 'cat', 'vocadra'], {
    env: { ...process.env, MANWIDTH: '100' },
  });
  assert.match(manual, /--dictation toggle\|start\|stop/);
  assert.match(readFileSync('/usr/share/doc/vocadra/copyright', 'utf8'), /^License: OFL-1.1$/m);

  const account = user('_vocadra');
  assert.ok(account, 'the system user');
  assert.ok(Number(account[2]) < 1000, 'a system uid');
  const data = statSync(DATA);
  assert.equal(data.uid, Number(account[2]));
  assert.equal(data.mode & 0o777, 0o700);
});

test('the service runs as its unit says: its own user, the config under /etc, the data under /var/lib', async () => {
  const unit = readFileSync(UNIT, 'utf8');
  const setting = (key) => unit.match(new RegExp(`^${key}=(.*)$`, 'm'))?.[1];
  const command = setting('ExecStart').split(/\s+/);
  assert.equal(setting('User'), '_vocadra');
  assert.deepEqual(command.slice(1), ['--config', CONFIG]);

  // The address other developers' services do not use: the config file's, changed as an administrator would.
  const port = await freePort();
  const config = readFileSync(CONFIG, 'utf8');
  assert.match(config, /^listen = 127\.0\.0\.1:8787$/m);
  writeFileSync(CONFIG, config.replace(/^listen = .*$/m, `listen = 127.0.0.1:${port}`));
  const origin = `http://127.0.0.1:${port}`;

  if (withSystemd) {
    await run('systemctl', ['restart', 'vocadra-service']);
    const { stdout } = await run('systemctl', ['show', '-p', 'MainPID', '--value', 'vocadra-service']);
    service = { origin, pid: Number(stdout.trim()) };
  } else {
    const proc = spawn(
      'setpriv',
      ['--reuid', setting('User'), '--regid', setting('Group'), '--init-groups', ...command],
      {
        cwd: '/',
        env: { PATH: '/usr/sbin:/usr/bin:/sbin:/bin', LANG: 'C.UTF-8' },
        stdio: ['ignore', 'pipe', 'pipe'],
      },
    );
    let output = '';
    proc.stdout.on('data', (chunk) => (output += chunk));
    proc.stderr.on('data', (chunk) => (output += chunk));
    service = { origin, pid: proc.pid, proc, ended: false };
    proc.on('exit', () => (service.ended = true));
    await waitFor(`the service listening (${output})`, () => output.includes(`listening on ${origin}`));
  }
  const status = readFileSync(`/proc/${service.pid}/status`, 'utf8');
  assert.match(status, new RegExp(`^Uid:\\s+${user('_vocadra')[2]}\\s`, 'm'), 'runs as _vocadra');
  assert.ok(existsSync(join(DATA, 'vocadra.db')), 'its database in /var/lib/vocadra-service');

  const registered = await fetch(`${origin}/v1/auth/register`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email: EMAIL, password: PASSWORD, hwHash: 'package-test' }),
  });
  assert.equal(registered.status, 200, await registered.text());
});

test('the installed app starts with its pages, signs in and leaves updates to the package manager', async () => {
  home = isolatedHome(desktop.scratch, 'user');
  app = await launchApp(desktop, home, {
    executable: '/usr/bin/vocadra',
    extraEnv: { VOCADRA_API_ORIGIN: service.origin, VOCADRA_SITE_ORIGIN: service.origin },
  });
  main = await app.page('main');
  const text = () => main.evaluate(() => document.body.innerText);
  const waitText = (what) => waitFor(`"${what}" on screen`, async () => (await text()).includes(what), 60000);

  // This device has been through the first-run guide, so the sign-in leads straight to the frame.
  await waitText('С возвращением');
  await main.evaluate(() =>
    localStorage.setItem('vocadra-settings', JSON.stringify({ state: { hasOnboarded: true }, version: 0 })),
  );
  await main.reload();
  main = await app.page('main');
  await waitText('С возвращением');
  await main.locator('input[type=email]').fill(EMAIL);
  await main.locator('input[type=password]').fill(PASSWORD);
  await main.locator('button::-p-text(Войти)').click();
  await waitText('Всё подключено');

  const info = await invoke(main, 'shell:app.info');
  assert.equal(info.value.packageManaged, true);
  assert.equal((await invoke(main, 'shell:updater.check')).ok, false, 'the updater declines');

  await main.evaluate(() => window.__vocadra__.emit('open-about', null));
  await waitText('Обновления приходят через менеджер пакетов');
  await sleep(400);
  await main.screenshot({ path: join(artifactsDir, 'package-about.png') });
  await main.locator('button::-p-text(Обновления)').click();
  await waitFor('the updates tab', async () => (await text()).includes('Текущая версия'));
  await sleep(400);
  await main.screenshot({ path: join(artifactsDir, 'package-updates.png') });
  assert.ok((await text()).includes('Обновления приходят через менеджер пакетов'));
  assert.ok(!(await text()).includes('Проверить обновления'), 'nothing offers a download');
  assert.ok(!readLog(home).includes('[updater] check'), 'no update was looked for');
});

test('the menu entry takes the scheme, xdg-open of a link reaches the app, autostart starts /usr/bin/vocadra', async () => {
  assert.ok(
    !existsSync(join(home, '.local/share/applications/ru.vocadra.app.desktop')),
    'no user entry over the menu entry',
  );
  assert.match(
    readFileSync(join(home, '.config/mimeapps.list'), 'utf8'),
    /^x-scheme-handler\/vocadra=ru\.vocadra\.app\.desktop$/m,
  );
  await main.evaluate(() => {
    window.__links = [];
    window.__vocadra__.listen('deep-link-received', (link) => window.__links.push(link));
  });
  const link = 'vocadra://asana-connected?state=package&link=l';
  const opener = spawn('xdg-open', [link], {
    env: {
      ...desktop.env,
      HOME: home,
      XDG_DATA_HOME: join(home, '.local/share'),
      XDG_CONFIG_HOME: join(home, '.config'),
    },
    stdio: 'ignore',
  });
  await waitFor('the link in the page', async () => (await main.evaluate(() => window.__links.length)) > 0);
  assert.deepEqual(await main.evaluate(() => window.__links), [link]);
  await new Promise((r) => (opener.exitCode !== null ? r() : opener.on('exit', r)));

  assert.equal((await invoke(main, 'shell:autostart.enable')).ok, true);
  assert.match(
    readFileSync(join(home, '.config/autostart/ru.vocadra.app.desktop'), 'utf8'),
    /^Exec=\/usr\/bin\/vocadra$/m,
  );
});

// Paths of a package that were not there before it came and are there now.
const leftOf = (deb) =>
  contents[deb].filter(({ path, before }) => !before && existsSync(path)).map((p) => p.path);
const debOf = (name) => debs.find((file) => file.replace(/.*\//, '').startsWith(`${name}_`));

test('remove takes all of vocadra; purge stops the service and takes its user, data and config', async () => {
  await app.stop();
  app = null;
  await apt('remove', 'vocadra');
  assert.ok(!installed('vocadra'));
  assert.deepEqual(leftOf(debOf('vocadra')), []);

  assert.ok(existsSync(`/proc/${service.pid}`), 'the service still runs');
  await apt('purge', 'vocadra-service');
  await waitFor('the service stopped', () => service.ended || !existsSync(`/proc/${service.pid}`), 15000);
  assert.ok(!installed('vocadra-service'));
  assert.deepEqual(leftOf(debOf('vocadra-service')), []);
  assert.equal(user('_vocadra'), null, 'the system user is gone');
  for (const path of [DATA, '/etc/vocadra-service']) assert.ok(!existsSync(path), `${path} is gone`);
  const { stdout } = await run('find', ['/etc', '/var/lib/systemd', '/lib/systemd', '-name', '*vocadra*']);
  assert.equal(stdout, '', 'no unit link or state of the service is left');
});
