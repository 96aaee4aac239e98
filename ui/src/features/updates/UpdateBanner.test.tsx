import { act, cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { deferred, installTestShell, removeTestShell } from '../../shared/testShell';
import { reportTrayState, trayState } from '../../shared/trayState';
import { UpdateBanner } from './UpdateBanner';
import { resetUpdateStoreForTest, useUpdateStore, type UpdateState } from './updateStore';

const OFFER = { version: '1.5.0', currentVersion: '1.4.0', notes: '', pubDate: '', url: 'https://u.test/x' };

beforeEach(() => {
  resetUpdateStoreForTest();
  reportTrayState('update', 'idle');
});
afterEach(() => {
  cleanup();
  removeTestShell();
});

describe('update banner', () => {
  it.each<[string, Partial<UpdateState>, string | null]>([
    ['nothing offered', { phase: 'idle' }, null],
    ['an offer with its version', { phase: 'available', newVersion: '1.5.0' }, 'Доступно обновление v1.5.0.'],
    ['an offer without a version', { phase: 'available', newVersion: null }, 'Доступно обновление.'],
    ['an offer put off', { phase: 'available', newVersion: '1.5.0', dismissed: true }, null],
    ['a download', { phase: 'downloading', progress: 40 }, 'Загрузка обновления… 40%'],
    [
      'a download after a put-off offer',
      { phase: 'downloading', progress: 7, dismissed: true },
      'Загрузка обновления… 7%',
    ],
    ['a failed installation', { phase: 'error', error: 'x' }, null],
  ])('with %s reads %j', (_name, state, text) => {
    useUpdateStore.setState(state);
    const { container } = render(<UpdateBanner />);
    if (text === null) {
      expect(container.innerHTML).toBe('');
      return;
    }
    expect(screen.getByRole('status').querySelector('.update-banner__text')!.textContent).toBe(text);
    // Buttons only while an update is on offer, never during the download.
    const buttons = screen.queryAllByRole('button').map((b) => b.getAttribute('aria-label') ?? b.textContent);
    expect(buttons).toStrictEqual(state.phase === 'available' ? ['Обновить', 'Позже'] : []);
  });

  it('"Позже" puts the offer off and clears the tray; "Обновить" starts the installation', async () => {
    const download = deferred<null>();
    const shell = installTestShell({
      'shell:updater.check': () => OFFER,
      'shell:updater.download_and_install': () => download.promise,
      'shell:process.restart': () => null,
    });
    await useUpdateStore.getState().check(true);
    const user = userEvent.setup({ delay: null });
    render(<UpdateBanner />);
    expect(trayState.winner()).toBe('update');

    const later = screen.getByRole('button', { name: 'Позже' });
    expect(later.getAttribute('title')).toBe('Позже');
    await user.click(later);
    expect(screen.queryByRole('status')).toBeNull();
    expect(trayState.winner()).toBe('idle');

    await act(() => useUpdateStore.getState().check(false));
    await user.click(screen.getByRole('button', { name: 'Обновить' }));
    expect(screen.getByRole('status').textContent).toBe('Загрузка обновления… 0%');
    act(() => shell.emit('updater:progress', { event: 'Started', contentLength: 200 }));
    act(() => shell.emit('updater:progress', { event: 'Progress', chunkLength: 50 }));
    expect(screen.getByRole('status').textContent).toBe('Загрузка обновления… 25%');
    await act(async () => download.resolve(null));
    expect(shell.argsOf('shell:process.restart')).toHaveLength(1);
  });
});
