import { cleanup, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { siteBase } from '../../shared/api/config';
import {
  API_ORIGIN,
  SITE_ORIGIN,
  installTestService,
  settle,
  type Reply,
  type TestService,
} from '../../shared/api/testService';
import { loadTokens } from '../../shared/api/tokens';
import { setTextPlatformForTest } from '../../shared/platformText';
import { useTrayless } from '../../shared/trayless';
import { deferred, removeTestShell } from '../../shared/testShell';
import { useSessionStore } from '../session';
import { SettingsDialog, addToSettings, coreSettings } from '../settings';
import { AboutTab } from './AboutTab';
import { updateSettings } from './index';

const UNVERIFIED = { email: 'anna@example.com', emailVerifiedAt: null };
const VERIFIED = { email: 'anna@example.com', emailVerifiedAt: '2025-03-01T10:00:00Z' };
const LATEST = { version: '1.5.0', buildNumber: 150, publishedAt: '2025-03-05T10:00:00Z', changelogMd: '' };
const APP_INFO = {
  name: 'Vocadra',
  version: '1.4.2',
  identifier: 'ru.vocadra.app',
  shellVersion: '1.4.2',
  apiOrigin: API_ORIGIN,
  siteOrigin: SITE_ORIGIN,
};

let service: TestService;
const initialSession = useSessionStore.getState();

beforeEach(async () => {
  setTextPlatformForTest('windows');
  service = installTestService({
    storedTokens: JSON.stringify({ accessToken: 'acc', refreshToken: 'ref' }),
    routes: {
      'GET /v1/integrations/google-drive': () => ({
        json: { connected: true, googleName: 'Anna', googleEmail: 'anna@gmail.com' },
      }),
      'GET /v1/releases/latest': () => ({ json: LATEST }),
    },
    commands: { 'shell:app.info': () => APP_INFO, 'shell:opener.open_url': () => null },
  });
  await loadTokens();
  useSessionStore.setState({ ...initialSession, status: 'authed', user: VERIFIED, preferences: {} }, true);
});
afterEach(() => {
  cleanup();
  removeTestShell();
  setTextPlatformForTest();
});

const rowValue = (label: string) => screen.getByText(label).nextElementSibling!.textContent;
const pill = () => document.querySelector('.about__version')!.textContent;

describe('About tab', () => {
  it('asks for the version, the Drive link and the latest release together, each filling in as it comes', async () => {
    await siteBase(); // the service's address is known before the tab opens
    const version = deferred<typeof APP_INFO>();
    const drive = deferred<Reply>();
    const latest = deferred<Reply>();
    service.shell.handle('shell:app.info', () => version.promise);
    service.route('GET /v1/integrations/google-drive', () => drive.promise);
    service.route('GET /v1/releases/latest', () => latest.promise);
    render(<AboutTab />);

    // Nothing has been answered, yet all three questions are out.
    await waitFor(() => expect(service.calls).toHaveLength(2));
    expect(service.shell.argsOf('shell:app.info').length).toBeGreaterThan(0);
    expect(pill()).toBe('v0.1.0');
    expect(rowValue('Google')).toBe('не привязан');
    expect(rowValue('Обновлено')).toBe('—');

    latest.resolve({ json: LATEST });
    expect(await screen.findByText('5 марта 2025')).toBeTruthy();
    version.resolve(APP_INFO);
    await waitFor(() => expect(pill()).toBe('v1.4.2'));
    drive.resolve({ json: { connected: true, googleEmail: 'anna@gmail.com' } });
    expect(await screen.findByText('anna@gmail.com')).toBeTruthy();

    const drivecall = service.callsTo('GET /v1/integrations/google-drive')[0]!;
    expect(drivecall.headers.authorization).toBe('Bearer acc');
    const latestCall = service.callsTo('GET /v1/releases/latest')[0]!;
    expect(latestCall.path).toBe('/v1/releases/latest?platform=win');
    expect(latestCall.headers.authorization).toBeUndefined();
  });

  it.each<[string, () => Reply, string]>([
    [
      'a linked account',
      () => ({ json: { connected: true, googleEmail: 'anna@gmail.com' } }),
      'anna@gmail.com',
    ],
    ['no link', () => ({ json: { connected: false, googleEmail: null } }), 'не привязан'],
    ['a link without an address', () => ({ json: { connected: true, googleName: 'Anna' } }), 'не привязан'],
    [
      'an address left from an old link',
      () => ({ json: { connected: false, googleEmail: 'old@gmail.com' } }),
      'не привязан',
    ],
    ['a failed request', () => ({ status: 500, json: { code: 'internal', message: 'boom' } }), 'не привязан'],
  ])('"Google" row with %s', async (_name, reply, shown) => {
    service.route('GET /v1/integrations/google-drive', reply);
    render(<AboutTab />);
    await waitFor(() => expect(service.callsTo('GET /v1/integrations/google-drive')).toHaveLength(1));
    await settle();
    await waitFor(() => expect(rowValue('Google')).toBe(shown));
  });

  it.each<[string, () => Reply | Promise<Reply>, string]>([
    ['the newest release’s date', () => ({ json: LATEST }), '5 марта 2025'],
    ['no release', () => ({ status: 404, json: { code: 'not_found', message: 'none' } }), '—'],
    ['no answer at all', () => Promise.reject(new Error('offline')), '—'],
    ['a release without a date', () => ({ json: { ...LATEST, publishedAt: '' } }), '—'],
  ])('"Обновлено" row shows %s', async (_name, reply, shown) => {
    service.route('GET /v1/releases/latest', reply);
    render(<AboutTab />);
    await waitFor(() => expect(service.callsTo('GET /v1/releases/latest')).toHaveLength(1));
    await settle();
    await waitFor(() => expect(rowValue('Обновлено')).toBe(shown));
  });

  it.each([
    [true, ['Обновления приходят через менеджер пакетов']],
    [false, []],
  ])('says updates come through the package manager when that is %s', async (packageManaged, lines) => {
    service.shell.handle('shell:app.info', () => ({ ...APP_INFO, packageManaged }));
    render(<AboutTab />);
    await waitFor(() => expect(pill()).toBe('v1.4.2'));
    expect(
      screen.queryAllByText('Обновления приходят через менеджер пакетов').map((e) => e.textContent),
    ).toEqual(lines);
  });

  it('keeps 0.1.0 in the pill when the shell cannot say its version', async () => {
    await siteBase();
    service.shell.handle('shell:app.info', () => Promise.reject('gone'));
    render(<AboutTab />);
    await screen.findByText('anna@gmail.com');
    expect(pill()).toBe('v0.1.0');
  });

  it.each([
    ['Сайт', `${SITE_ORIGIN}/`],
    ['Что нового', `${SITE_ORIGIN}/news`],
  ])('"%s" opens %s in the browser', async (button, url) => {
    const user = userEvent.setup({ delay: null });
    render(<AboutTab />);
    await user.click(screen.getByRole('button', { name: button }));
    await waitFor(() => expect(service.shell.argsOf('shell:opener.open_url')).toStrictEqual([{ url }]));
  });
});

describe('in the settings dialog', () => {
  addToSettings(coreSettings);
  addToSettings(updateSettings);

  function openAbout() {
    render(<SettingsDialog open opening={1} tab="about" onSelectTab={() => {}} onClose={() => {}} />);
    return document.querySelector('.settings__body')!;
  }

  it('is the whole tab, without a heading: the hero, the verification card, the account card, links, then account buttons', async () => {
    useSessionStore.setState({ user: UNVERIFIED });
    const body = openAbout();
    expect(body.classList.contains('settings__body--untitled')).toBe(true);
    expect(screen.queryByRole('heading', { name: 'О программе' })).toBeNull();

    const about = body.querySelector('.about')!;
    const hero = about.querySelector('.about__hero')!;
    expect(hero.querySelector('.about__tile svg[aria-label="Vocadra"]')).not.toBeNull();
    expect([...hero.children].slice(1).map((c) => c.textContent)).toStrictEqual([
      'Vocadra',
      'Голос → чистый текст для нейросетей',
      'v0.1.0',
    ]);
    const pieces = [...about.querySelector('.account')!.children].map((c) => c.className);
    expect(pieces).toStrictEqual(['account-verify', 'account-card', 'about__links', 'account-actions']);
    expect([...body.querySelectorAll('.account-row__label')].map((l) => l.textContent)).toStrictEqual([
      'Почта',
      'Google',
      'Обновлено',
    ]);
    expect([...body.querySelectorAll('.about__links button')].map((b) => b.textContent)).toStrictEqual([
      'Сайт',
      'Что нового',
    ]);
    expect(screen.getByRole('button', { name: 'Выйти из аккаунта' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Удалить аккаунт' })).toBeTruthy();
    await screen.findByText('anna@gmail.com');
  });

  it('offers to end the program once the shell said no tray shows it', async () => {
    service.shell.handle('shell:process.exit', () => null);
    const user = userEvent.setup({ delay: null });
    useTrayless.setState({ trayless: true });
    try {
      const body = openAbout();
      expect([...body.querySelectorAll('.about__links button')].map((b) => b.textContent)).toStrictEqual([
        'Сайт',
        'Что нового',
        'Завершить работу',
      ]);
      await user.click(screen.getByRole('button', { name: 'Завершить работу' }));
      expect(service.shell.argsOf('shell:process.exit')).toStrictEqual([{ code: 0 }]);
      await screen.findByText('anna@gmail.com');
    } finally {
      useTrayless.setState({ trayless: false });
    }
  });

  it('has no verification card once the e-mail is confirmed', async () => {
    const body = openAbout();
    expect(body.querySelector('.account-verify')).toBeNull();
    expect(rowValue('Почта')).toBe('anna@example.com✓ подтв.');
    await screen.findByText('anna@gmail.com');
  });
});
