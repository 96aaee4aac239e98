import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { installTestShell, removeTestShell } from '../../shared/testShell';
import { PermissionsSection } from './PermissionsSection';
import { provideTestSettingsServices } from './testSettingsServices';
import { WAYLAND_HOTKEY_TITLE } from './WaylandHotkeyCard';

afterEach(() => {
  cleanup();
  removeTestShell();
});

async function renderWith(osInfo: () => unknown) {
  const services = provideTestSettingsServices();
  installTestShell({ 'shell:os.info': osInfo });
  render(<PermissionsSection />);
  await act(async () => undefined);
  services.withdraw();
}

describe('the permissions tab on a Wayland desktop', () => {
  it('says which commands the desktop has to bind to the key', async () => {
    await renderWith(() => ({ type: 'linux', desktopSession: 'wayland' }));
    const card = screen.getByRole('region', { name: WAYLAND_HOTKEY_TITLE });
    expect(card.textContent).toContain('нажатие — vocadra --dictation start');
    expect(card.textContent).toContain('отпускание — vocadra --dictation stop');
    expect(card.textContent).toContain('vocadra --dictation toggle');
    expect(screen.getByRole('region', { name: 'Глобальный хоткей' })).toBeTruthy();
  });

  it.each([
    ['an X11 session', () => ({ type: 'linux', desktopSession: 'x11' })],
    ['a shell that does not say', () => ({ type: 'linux' })],
    ['a failed question', () => Promise.reject('unsupported')],
  ])('is left out in %s', async (_name, osInfo) => {
    await renderWith(osInfo);
    expect(screen.queryByRole('region', { name: WAYLAND_HOTKEY_TITLE })).toBeNull();
    expect(screen.getByRole('region', { name: 'Глобальный хоткей' })).toBeTruthy();
  });
});
