import { cleanup, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installTestShell, removeTestShell, type TestShell } from '../../shared/testShell';
import { GeneralSection } from './GeneralSection';
import { DEFAULT_SETTINGS, useSettingsStore } from './settingsStore';

let shell: TestShell;
beforeEach(() => {
  useSettingsStore.setState({ ...DEFAULT_SETTINGS });
  shell = installTestShell({ 'shell:autostart.enable': () => null, 'shell:autostart.disable': () => null });
});
afterEach(() => {
  cleanup();
  removeTestShell();
});

const autostartSwitch = () => screen.getByRole('switch', { name: 'Запуск при входе в систему' });

describe('the general tab', () => {
  it.each([
    ['on', () => true, 'true'],
    ['off', () => false, 'false'],
    ['unanswered', () => Promise.reject('no autostart facility'), 'false'],
  ])('reads the autostart switch back from the shell on opening (%s)', async (_, answer, shown) => {
    useSettingsStore.setState({ launchAtLogin: shown !== 'true' });
    shell.handle('shell:autostart.is_enabled', answer);
    render(<GeneralSection />);
    await waitFor(() => expect(autostartSwitch().getAttribute('aria-checked')).toBe(shown));
    expect(useSettingsStore.getState().launchAtLogin).toBe(shown === 'true');
  });

  it('turns autostart on and off through the shell, keeping the switch where the user put it', async () => {
    shell.handle('shell:autostart.is_enabled', () => false);
    shell.handle('shell:autostart.enable', () => Promise.reject('read-only autostart folder'));
    const user = userEvent.setup();
    render(<GeneralSection />);
    await waitFor(() => expect(shell.argsOf('shell:autostart.is_enabled')).toHaveLength(1));

    await user.click(autostartSwitch());
    expect(shell.argsOf('shell:autostart.enable')).toHaveLength(1);
    expect(autostartSwitch().getAttribute('aria-checked')).toBe('true');
    await user.click(autostartSwitch());
    expect(shell.argsOf('shell:autostart.disable')).toHaveLength(1);
    expect(useSettingsStore.getState().launchAtLogin).toBe(false);
  });

  it('stores theme and accent as they are chosen', async () => {
    shell.handle('shell:autostart.is_enabled', () => false);
    const user = userEvent.setup();
    render(<GeneralSection />);
    await user.click(screen.getByRole('radio', { name: 'Тёмная' }));
    await user.click(screen.getByRole('radio', { name: 'Бирюза' }));
    expect(useSettingsStore.getState()).toMatchObject({ theme: 'dark', accent: 'teal' });
  });
});
