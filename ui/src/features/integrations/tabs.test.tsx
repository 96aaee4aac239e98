import { act, cleanup, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type Reply, type TestService } from '../../shared/api/testService';
import { deferred, removeTestShell } from '../../shared/testShell';
import { SettingsDialog, addToSettings, settingsTabs } from '../settings';
import { integrationSettings } from './index';
import { useIntegrationStore, type AsanaLink } from './integrationStore';
import { IntegrationsTab, NOT_CONFIGURED_TEXT } from './IntegrationsTab';
import { useProfileStore, type RoutingProfile } from './profileStore';
import { profileSummary, ProfilesTab } from './ProfilesTab';
import { asanaLinked, installIntegrationsService, profile } from './testIntegrations';

let service: TestService;
beforeEach(async () => {
  service = await installIntegrationsService();
});
afterEach(() => {
  cleanup();
  removeTestShell();
});

const links = (asana: AsanaLink, drive: object) => {
  service.route('GET /v1/integrations/asana', () => ({ json: asana }));
  service.route('GET /v1/integrations/google-drive', () => ({ json: drive }));
};

describe('the settings dialog', () => {
  addToSettings(integrationSettings);

  it('has both tabs in their places, the profiles tab under its longer heading', () => {
    expect(settingsTabs().map(({ id, label, order }) => [id, label, order])).toEqual(
      expect.arrayContaining([
        ['integrations', 'Интеграции', 40],
        ['profiles', 'Профили', 50],
      ]),
    );
    service.route('GET /v1/profiles', () => ({ json: { profiles: [] } }));
    render(<SettingsDialog open opening={1} tab="profiles" onSelectTab={vi.fn()} onClose={vi.fn()} />);
    expect(screen.getByRole('button', { name: 'Профили' }).getAttribute('aria-current')).toBe('page');
    expect(screen.getAllByRole('heading', { level: 2 }).map((h) => h.textContent)).toStrictEqual([
      'Профили маршрутизации',
    ]);
  });
});

describe('the integrations tab', () => {
  it('shows only a spinner until the first status arrives', async () => {
    const asana = deferred<Reply>();
    const drive = deferred<Reply>();
    service.route('GET /v1/integrations/asana', () => asana.promise);
    service.route('GET /v1/integrations/google-drive', () => drive.promise);
    render(<IntegrationsTab />);
    expect(screen.getByLabelText('Загрузка')).toBeTruthy();
    expect(screen.queryByRole('button')).toBeNull();
    await act(async () => {
      asana.resolve({ json: { connected: false } });
      drive.resolve({ status: 500, json: { code: 'internal', message: 'x' } });
    });
    expect(await screen.findByRole('button', { name: 'Подключить Asana' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Подключить Google Drive' })).toBeTruthy();
    expect(screen.queryByLabelText('Загрузка')).toBeNull();
  });

  it('shows the not-configured card when the service has linking switched off', async () => {
    links({ connected: false }, { connected: false });
    service.route('POST /v1/integrations/google-drive/start', () => ({
      status: 503,
      json: { code: 'oauth_disabled', message: 'x' },
    }));
    const user = userEvent.setup();
    render(<IntegrationsTab />);
    await user.click(await screen.findByRole('button', { name: 'Подключить Google Drive' }));
    expect(await screen.findByText(NOT_CONFIGURED_TEXT)).toBeTruthy();
  });

  it.each([
    [{ asanaUserName: 'Анна', lastProjectName: 'Спринт' }, 'Анна · Спринт'],
    [{ asanaUserName: '', asanaUserEmail: 'a@b.c' }, 'a@b.c'],
    [{ asanaUserName: null, asanaUserEmail: null }, 'Подключено'],
  ])('names a linked Asana account: %o', async (who, shown) => {
    links({ ...asanaLinked, lastProjectName: null, ...who }, { connected: false });
    render(<IntegrationsTab />);
    const card = await screen.findByRole('group', { name: 'Asana' });
    expect(card.querySelector('.integration-card__status')?.textContent).toBe(shown);
  });

  it('offers to relink an expired link, and to unlink without asking', async () => {
    let asana: AsanaLink = { ...asanaLinked, needsReauth: true };
    service.route('GET /v1/integrations/asana', () => ({ json: asana }));
    service.route('GET /v1/integrations/google-drive', () => ({
      json: { connected: true, googleEmail: 'g@x.y', needsReauth: true },
    }));
    service.route('POST /v1/integrations/asana/start', () => ({
      json: { authorizeUrl: 'https://consent.test/' },
    }));
    service.route('POST /v1/integrations/asana/disconnect', () => {
      asana = { connected: false };
      return { status: 204 };
    });
    const user = userEvent.setup();
    render(<IntegrationsTab />);
    const card = await screen.findByRole('group', { name: 'Asana' });
    expect(within(card).getByText('Доступ к Asana истёк — нужна повторная авторизация.')).toBeTruthy();
    const drive = screen.getByRole('group', { name: 'Google Drive' });
    expect(
      within(drive).getByText('Доступ к Google Drive истёк — нужна повторная авторизация.'),
    ).toBeTruthy();

    await user.click(within(card).getByRole('button', { name: 'Переавторизовать' }));
    await waitFor(() => expect(service.shell.argsOf('shell:opener.open_url')).toHaveLength(1));
    await user.click(within(card).getByRole('button', { name: 'Отключить' }));
    expect(await within(card).findByRole('button', { name: 'Подключить Asana' })).toBeTruthy();
  });

  it('the auto-send switch follows the link and sends the change', async () => {
    links({ ...asanaLinked, asanaAutoPush: true }, { connected: false });
    service.route('PATCH /v1/integrations/asana', (call) => ({ json: call.body }));
    const user = userEvent.setup();
    render(<IntegrationsTab />);
    const autoSend = await screen.findByRole('switch', { name: 'Авто-отправка задач' });
    expect(autoSend.getAttribute('aria-checked')).toBe('true');
    await user.click(autoSend);
    expect(autoSend.getAttribute('aria-checked')).toBe('false');
    await waitFor(() => expect(useIntegrationStore.getState().asana?.asanaAutoPush).toBe(false));
    expect(service.callsTo('PATCH /v1/integrations/asana').map((c) => c.body)).toStrictEqual([
      { asanaAutoPush: false },
    ]);
  });
});

describe('the profiles tab', () => {
  it.each([
    [{ storageMode: 'LOCAL' }, 'Локально · Asana: выкл'],
    [
      { storageMode: 'DRIVE', asanaAutoPush: true, asanaProjectName: 'Клиенты' },
      'Google Drive · Asana: Клиенты',
    ],
    [{ storageMode: 'BOTH', asanaAutoPush: true }, 'Локально + Drive · Asana: проект'],
    [
      { asanaAutoPush: true, asanaProjectMode: 'CREATE_NEW', asanaNewProjectName: 'Q3' },
      'Локально · Asana: Q3',
    ],
    [
      { asanaAutoPush: true, asanaProjectMode: 'CREATE_NEW', asanaProjectName: 'x' },
      'Локально · Asana: Vocadra',
    ],
  ] as [Partial<RoutingProfile>, string][])('sums up %o as "%s"', (fields, summary) => {
    expect(profileSummary(profile('p', 1, fields))).toBe(summary);
  });

  it('reads both stores on opening and lists the profiles by their order', async () => {
    links({ connected: true }, { connected: false });
    service.route('GET /v1/profiles', () => ({
      json: {
        profiles: [profile('b', 2, { name: 'Работа' }), profile('a', 1, { name: 'Дом', isDefault: true })],
      },
    }));
    render(<ProfilesTab />);
    const cards = await screen.findAllByRole('button', { name: /Изменить$/ });
    expect(cards.map((c) => c.textContent)).toStrictEqual([
      'Домпо умолчаниюЛокально · Asana: выклИзменить',
      'РаботаЛокально · Asana: выклИзменить',
    ]);
    const linksCard = screen.getByRole('region', { name: 'Подключения' });
    await waitFor(() => expect(within(linksCard).getByText('Подключено')).toBeTruthy());
    expect(within(linksCard).getByText('Не подключено')).toBeTruthy();
    expect(
      within(linksCard).getByText(
        'Подключите сервисы во вкладке «Интеграции», чтобы профили могли отправлять данные.',
      ),
    ).toBeTruthy();
  });

  it('adds a profile by name and opens it; Escape leaves only the form', async () => {
    links({ connected: false }, { connected: false });
    let profiles = [profile('home', 1, { isDefault: true })];
    service.route('GET /v1/profiles', () => ({ json: { profiles } }));
    const replies: Reply[] = [
      { status: 409, json: { code: 'profile_name_reserved', message: 'x' } },
      { status: 201, json: profile('new', 2, { name: 'Рабочий' }) },
    ];
    service.route('POST /v1/profiles', () => {
      const reply = replies.shift()!;
      if (reply.status === 201) profiles = [...profiles, reply.json as RoutingProfile];
      return reply;
    });
    const settingsHeard = vi.fn();
    document.addEventListener('keydown', settingsHeard);
    try {
      const user = userEvent.setup();
      render(<ProfilesTab />);
      await user.click(await screen.findByRole('button', { name: 'Добавить профиль' }));
      const name = screen.getByRole('textbox', { name: 'Название профиля' });
      expect(document.activeElement).toBe(name);
      expect(screen.getByRole('button', { name: 'Создать' }).hasAttribute('disabled')).toBe(true);
      await user.keyboard('{Escape}');
      expect(screen.queryByRole('textbox', { name: 'Название профиля' })).toBeNull();
      expect(settingsHeard).not.toHaveBeenCalled();

      await user.click(screen.getByRole('button', { name: 'Добавить профиль' }));
      await user.keyboard('  Все {Enter}');
      expect(await screen.findByRole('alert')).toHaveProperty(
        'textContent',
        'Это имя зарезервировано — выберите другое',
      );
      const field = screen.getByRole('textbox', { name: 'Название профиля' });
      await user.clear(field);
      await user.type(field, ' Рабочий {Enter}');
      const dialog = await screen.findByRole('dialog', { name: 'Профиль маршрутизации' });
      expect((within(dialog).getByRole('textbox', { name: 'Название' }) as HTMLInputElement).value).toBe(
        'Рабочий',
      );
      expect(screen.queryByRole('textbox', { name: 'Название профиля' })).toBeNull();
      expect(service.callsTo('POST /v1/profiles').map((c) => c.body)).toStrictEqual([
        { name: 'Все' },
        { name: 'Рабочий' },
      ]);
      expect(useProfileStore.getState().profiles.map((p) => p.id)).toStrictEqual(['home', 'new']);
    } finally {
      document.removeEventListener('keydown', settingsHeard);
    }
  });
});
