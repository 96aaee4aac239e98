import { StrictMode } from 'react';
import { act, cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { create } from 'zustand';
import { showInAppNotice, useInAppNotices } from '../shared/inAppNotices';
import { App } from './App';
import { resetCallDetectionForTest, useCallDetectorStore } from '../features/calls';
import { openChat } from '../features/chat';
import { resetDeepLinksForTest, useNavigationStore } from '../features/frame';
import { resetSignedInWorkForTest } from '../features/session';
import { DEFAULT_SETTINGS, addToSettings, coreSettings, useSettingsStore } from '../features/settings';
import { resetUpdateStoreForTest, updateSettings, useUpdateStore } from '../features/updates';
import { installTestShell, removeTestShell, type TestShell } from '../shared/testShell';

type Status = 'loading' | 'anon' | 'authed';

// What the settings dialog shows comes from the page's wiring, which this test leaves out.
addToSettings(coreSettings);
addToSettings(updateSettings);

const session = vi.hoisted(() => ({
  bootstrap: vi.fn(async () => undefined),
  completeOAuth: vi.fn(async (_link: unknown) => undefined),
}));

// The page sees the session only through its public face; the signed-in work stays real.
vi.mock('../features/session', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../features/session')>()),
  useSessionStore: create<{
    status: Status;
    bootstrap(): Promise<void>;
    completeOAuth(l: unknown): Promise<void>;
  }>()(() => ({ status: 'loading', bootstrap: session.bootstrap, completeOAuth: session.completeOAuth })),
  SignInScreen: () => <div>sign-in screen</div>,
}));

const { useSessionStore } = await import('../features/session');
const setStatus = (status: Status) => act(() => useSessionStore.setState({ status }));

let shell: TestShell;

beforeEach(() => {
  session.bootstrap.mockClear();
  session.completeOAuth.mockClear();
  resetDeepLinksForTest();
  useNavigationStore.getState().reset();
  resetSignedInWorkForTest();
  resetCallDetectionForTest();
  resetUpdateStoreForTest();
  useSettingsStore.setState({ ...DEFAULT_SETTINGS });
  useSessionStore.setState({ status: 'loading' });
  document.title = 'Vocadra';
  shell = installTestShell({
    'shell:app.info': () => ({ name: 'Vocadra', version: '2.3.4', identifier: 'ru.vocadra.app' }),
    'shell:deep_link.current': () => [],
    list_input_devices: () => ['Mic'],
    evict_audio: () => null,
    start_hotkey: () => null,
    stop_hotkey: () => null,
  });
});

afterEach(() => {
  cleanup();
  removeTestShell();
  localStorage.clear();
});

describe('App', () => {
  it('shows the screen for each session state', () => {
    render(<App />);
    expect(screen.getByLabelText('Загрузка')).toBeTruthy();
    setStatus('anon');
    expect(screen.getByText('sign-in screen')).toBeTruthy();
    setStatus('authed');
    expect(screen.getByRole('heading', { name: 'Добро пожаловать в Vocadra' })).toBeTruthy();
    act(() => useSettingsStore.getState().set('hasOnboarded', true));
    expect(screen.getByRole('navigation', { name: 'Разделы' })).toBeTruthy();
    setStatus('anon');
    expect(screen.getByText('sign-in screen')).toBeTruthy();
  });

  it('restores the session once, even with effects run twice, and titles the window', async () => {
    const { rerender } = render(
      <StrictMode>
        <App />
      </StrictMode>,
    );
    rerender(
      <StrictMode>
        <App />
      </StrictMode>,
    );
    expect(session.bootstrap).toHaveBeenCalledTimes(1);
    await vi.waitFor(() => expect(document.title).toBe('Vocadra 2.3.4'));
  });

  it('hands sign-in returns to the session', async () => {
    render(<App />);
    shell.emit('deep-link-received', 'vocadra://auth?state=s&token=t&refresh=r');
    expect(session.completeOAuth).toHaveBeenCalledExactlyOnceWith({ state: 's', token: 't', refresh: 'r' });
  });

  it('starts the signed-in work when signed in, not before', () => {
    render(<App />);
    setStatus('anon');
    expect(shell.argsOf('start_hotkey')).toStrictEqual([]);
    setStatus('authed');
    expect(shell.argsOf('start_hotkey')).toStrictEqual([
      { binding: DEFAULT_SETTINGS.hotkey, mode: 'push', action: 'dictation' },
    ]);
    expect(shell.argsOf('evict_audio')).toStrictEqual([{ maxAgeSecs: 2592000 }]);
  });

  it('starts the next sign-in afresh: no settings dialog by itself, the first section, no chat', async () => {
    const user = userEvent.setup();
    act(() => useSettingsStore.getState().set('hasOnboarded', true));
    setStatus('authed');
    render(<App />);
    const sections = screen.getByRole('navigation', { name: 'Разделы' });
    await user.click(within(sections).getByRole('button', { name: 'Заметки' }));
    await user.click(screen.getByRole('button', { name: 'Настройки' }));
    const rail = screen.getByRole('navigation', { name: 'Разделы настроек' });
    await user.click(within(rail).getByRole('button', { name: 'О программе' }));
    let chatClosed = false;
    void openChat({ meetingId: 'm1', transcript: 'Вы: привет', title: null, summary: null }).then(
      () => (chatClosed = true),
    );

    // "Выйти из аккаунта" sits in that tab; signing in again follows.
    setStatus('anon');
    setStatus('authed');
    expect(screen.queryByRole('dialog', { name: 'Настройки' })).toBeNull();
    const current = within(screen.getByRole('navigation', { name: 'Разделы' })).getByRole('button', {
      current: 'page',
    });
    expect(current.textContent).toBe('История');
    await act(async () => undefined);
    expect(chatClosed).toBe(true);

    // The dialog still opens as before, on the tab asked for.
    await user.click(screen.getByRole('button', { name: 'Настройки' }));
    expect(screen.getByRole('dialog', { name: 'Настройки' })).toBeTruthy();
    expect(
      within(screen.getByRole('navigation', { name: 'Разделы настроек' })).getByRole('button', {
        current: 'page',
      }).textContent,
    ).toBe('Общие');
  });

  it.each([
    ['a detected call', true, false, 'Похоже, идёт созвон (Zoom).'],
    ['a detected call and an update', true, true, 'Похоже, идёт созвон (Zoom).'],
    ['an update', false, true, 'Доступно обновление v2.4.0.'],
    ['neither', false, false, null],
  ])('puts one banner over the frame for %s', (_, call, update, banner) => {
    act(() => useSettingsStore.getState().set('hasOnboarded', true));
    useSessionStore.setState({ status: 'authed' });
    useCallDetectorStore.setState({ detected: call, app: 'Zoom' });
    useUpdateStore.setState(update ? { phase: 'available', newVersion: '2.4.0' } : {});
    const { container } = render(<App />);
    const shown = [...container.querySelectorAll('.frame__banner')].map((b) => b.textContent);
    expect(shown).toStrictEqual(banner === null ? [] : [expect.stringContaining(banner)]);
  });

  it('puts the notices the desktop could not show above the banner, covering nothing; elsewhere they float', () => {
    useSessionStore.setState({ status: 'anon' });
    act(() => showInAppNotice('Войдите в Vocadra', 'Горячая клавиша работает после входа'));
    const { container, rerender } = render(<App />);
    expect(container.querySelector('.in-app-notices--floating')!.textContent).toContain('Войдите в Vocadra');

    act(() => useSettingsStore.getState().set('hasOnboarded', true));
    useUpdateStore.setState({ phase: 'available', newVersion: '2.4.0' });
    act(() => useSessionStore.setState({ status: 'authed' }));
    rerender(<App />);
    const strip = container.querySelector('.frame__banner')!;
    expect([...strip.children].map((c) => c.className.split(' ')[0])).toStrictEqual([
      'in-app-notices',
      'update-banner',
    ]);
    expect(container.querySelector('.in-app-notices--floating')).toBeNull();
    act(() => useInAppNotices.setState({ notices: [] }));
  });
});
