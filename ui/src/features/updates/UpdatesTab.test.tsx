import { cleanup, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installTestService, settle, type TestService } from '../../shared/api/testService';
import { loadTokens } from '../../shared/api/tokens';
import { setTextPlatformForTest } from '../../shared/platformText';
import { deferred, removeTestShell } from '../../shared/testShell';
import { reportTrayState } from '../../shared/trayState';
import { SettingsDialog, addToSettings, coreSettings } from '../settings';
import { resetUpdateStoreForTest, useUpdateStore, type UpdateState } from './updateStore';
import { UpdatesTab } from './UpdatesTab';
import { updateSettings } from './index';

const OFFER = { version: '1.5.0', currentVersion: '1.4.0', notes: '', pubDate: '', url: 'https://u.test/x' };

const RELEASES = [
  {
    version: '1.5.0',
    buildNumber: 150,
    publishedAt: '2025-03-05T10:00:00Z',
    changelogMd: '- Быстрее старт\n- Новый HUD',
    platform: 'win',
  },
  { version: '1.4.0', buildNumber: 140, publishedAt: '2024-12-20T10:00:00Z', changelogMd: 'Исправления' },
];

let service: TestService;

beforeEach(async () => {
  setTextPlatformForTest('windows');
  resetUpdateStoreForTest();
  reportTrayState('update', 'idle');
  service = installTestService({
    storedTokens: JSON.stringify({ accessToken: 'acc', refreshToken: 'ref' }),
    routes: { 'GET /v1/releases': () => ({ json: { releases: RELEASES } }) },
    commands: {
      'shell:updater.check': () => null,
      'shell:updater.download_and_install': () => null,
      'shell:process.restart': () => null,
    },
  });
  await loadTokens();
});
afterEach(() => {
  cleanup();
  removeTestShell();
  setTextPlatformForTest();
});

function renderTab() {
  const user = userEvent.setup({ delay: null });
  render(<UpdatesTab />);
  return user;
}

const versionLine = () => screen.getByText('Текущая версия').nextElementSibling!.textContent;

describe('version card', () => {
  it('shows the shell’s version, and the time of the last check once there was one', async () => {
    renderTab();
    await screen.findByText('v0.1.0');
    useUpdateStore.setState({ lastCheckedAt: new Date(2025, 2, 5, 9, 7).getTime() });
    await waitFor(() => expect(versionLine()).toBe('v0.1.0 · проверено в 09:07'));
  });

  it('leaves updates to the package manager that installed the program: no check, no offer', async () => {
    service.shell.handle('shell:app.info', () => ({ version: '1.4.0', packageManaged: true }));
    renderTab();
    expect(await screen.findByText('Обновления приходят через менеджер пакетов')).toBeTruthy();
    expect(screen.queryByRole('button')).toBeNull();
    useUpdateStore.setState({ phase: 'available', newVersion: '1.5.0' });
    expect(screen.queryByText(/Обновить до/)).toBeNull();
  });

  it('keeps "—" when the shell cannot say', async () => {
    service.shell.handle('shell:app.info', () => Promise.reject('gone'));
    renderTab();
    await settle();
    expect(versionLine()).toBe('v—');
  });

  it.each<[string, Partial<UpdateState>, string[], boolean, string | null]>([
    ['idle', { phase: 'idle' }, ['Проверить обновления'], true, null],
    ['checking', { phase: 'checking' }, ['Проверяем…'], false, null],
    [
      'downloading',
      { phase: 'downloading', progress: 40 },
      ['Устанавливаем…'],
      false,
      'Загрузка обновления… 40%',
    ],
    ['up to date', { phase: 'uptodate' }, ['Проверить обновления'], true, 'У вас актуальная версия'],
    [
      'a failure with text',
      { phase: 'error', error: 'feed unreachable' },
      ['Проверить обновления'],
      true,
      'Не удалось проверить обновления: feed unreachable',
    ],
    [
      'a failure without text',
      { phase: 'error', error: null },
      ['Проверить обновления'],
      true,
      'Не удалось проверить обновления',
    ],
    ['an offer', { phase: 'available', newVersion: '1.5.0' }, ['Позже', 'Обновить до 1.5.0'], true, null],
  ])('while %s', (_name, state, buttons, enabled, status) => {
    useUpdateStore.setState(state);
    renderTab();
    const card = screen.getByText('Текущая версия').closest('section')!;
    const shown = within(card).getAllByRole('button');
    expect(shown.map((b) => b.textContent)).toStrictEqual(buttons);
    expect(shown.every((b) => !(b as HTMLButtonElement).disabled)).toBe(enabled);
    expect(card.querySelector('.updates-card__status')?.textContent ?? null).toBe(status);
    const bar = within(card).queryByRole('progressbar');
    expect(bar?.getAttribute('aria-valuenow') ?? null).toBe(state.phase === 'downloading' ? '40' : null);
  });

  it('checks out loud: "Проверяем…" while the shell answers, then the outcome', async () => {
    const answer = deferred<null>();
    service.shell.handle('shell:updater.check', () => answer.promise);
    const user = renderTab();
    await user.click(screen.getByRole('button', { name: 'Проверить обновления' }));
    expect((screen.getByRole('button', { name: 'Проверяем…' }) as HTMLButtonElement).disabled).toBe(true);
    answer.resolve(null);
    expect(await screen.findByText('У вас актуальная версия')).toBeTruthy();
  });

  it('offers the found update and installs it from the card', async () => {
    service.shell.handle('shell:updater.check', () => OFFER);
    const user = renderTab();
    await user.click(screen.getByRole('button', { name: 'Проверить обновления' }));
    await user.click(await screen.findByRole('button', { name: 'Обновить до 1.5.0' }));
    await settle();
    expect(service.shell.argsOf('shell:updater.download_and_install')).toHaveLength(1);
    expect(service.shell.argsOf('shell:process.restart')).toHaveLength(1);
  });

  it('"Позже" puts the offer off for the banner; the tab still offers it', async () => {
    service.shell.handle('shell:updater.check', () => OFFER);
    await useUpdateStore.getState().check(true);
    const user = renderTab();
    await user.click(screen.getByRole('button', { name: 'Позже' }));
    expect(useUpdateStore.getState()).toMatchObject({ phase: 'available', dismissed: true });
    expect(screen.getByRole('button', { name: 'Обновить до 1.5.0' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Проверить обновления' })).toBeNull();
  });
});

describe('what changed', () => {
  it('lists the releases asked for without the session, with dates and the notes’ own line breaks', async () => {
    renderTab();
    await screen.findByText('Что менялось');
    expect(service.callsTo('GET /v1/releases')).toHaveLength(1);
    const [call] = service.calls;
    expect(call!.path).toBe('/v1/releases?platform=win&limit=10');
    expect(call!.headers.authorization).toBeUndefined();

    const cards = [...document.querySelectorAll('.release')];
    expect(cards.map((c) => c.querySelector('.release__version')!.textContent)).toStrictEqual([
      'v1.5.0',
      'v1.4.0',
    ]);
    expect(cards.map((c) => c.querySelector('.release__date')!.textContent)).toStrictEqual([
      '5 марта 2025',
      '20 декабря 2024',
    ]);
    const notes = cards[0]!.querySelector('.release__notes')!;
    expect(notes.textContent).toBe('- Быстрее старт\n- Новый HUD');
    expect(notes.children).toHaveLength(0);
  });

  it.each<[string, () => object]>([
    ['a failed request', () => ({ status: 503, json: { code: 'unavailable', message: 'down' } })],
    ['an empty list', () => ({ json: { releases: [] } })],
    ['an answer without a list', () => ({ json: { items: RELEASES } })],
  ])('is absent after %s', async (_name, reply) => {
    service.route('GET /v1/releases', reply);
    renderTab();
    await settle();
    await settle();
    expect(service.callsTo('GET /v1/releases')).toHaveLength(1);
    expect(screen.queryByText('Что менялось')).toBeNull();
  });

  it('leaves out entries without a version and dates it cannot read', async () => {
    service.route('GET /v1/releases', () => ({
      json: {
        releases: [{ changelogMd: 'orphan' }, { version: '2.0.0', publishedAt: 'soon', changelogMd: '' }],
      },
    }));
    renderTab();
    await screen.findByText('v2.0.0');
    expect(document.querySelectorAll('.release')).toHaveLength(1);
    expect(document.querySelector('.release__date')).toBeNull();
    expect(screen.queryByText('orphan')).toBeNull();
  });
});

describe('in the settings dialog', () => {
  addToSettings(coreSettings);
  addToSettings(updateSettings);

  it('is the "Обновления" tab, just before "О программе"', async () => {
    render(<SettingsDialog open opening={1} tab="updates" onSelectTab={() => {}} onClose={() => {}} />);
    const rail = screen.getByRole('navigation', { name: 'Разделы настроек' });
    const tabs = within(rail)
      .getAllByRole('button')
      .map((b) => b.textContent);
    expect(tabs.slice(-2)).toStrictEqual(['Обновления', 'О программе']);
    expect(screen.getByRole('heading', { name: 'Обновления' })).toBeTruthy();
    expect(await screen.findByText('Что менялось')).toBeTruthy();
  });
});

describe('the platform asked for', () => {
  it('is the build’s own: "linux" on Linux', async () => {
    setTextPlatformForTest('linux');
    renderTab();
    await screen.findByText('Что менялось');
    expect(service.calls[0]!.path).toBe('/v1/releases?platform=linux&limit=10');
  });
});
