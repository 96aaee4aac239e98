import { act, cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTextPlatformForTest } from '../../shared/platformText';
import { deferred, installTestShell, removeTestShell, type TestShell } from '../../shared/testShell';
import { MIC_PRIVACY_SETTINGS, PermissionsSection } from './PermissionsSection';
import { provideTestSettingsServices, type TestSettingsServices } from './testSettingsServices';

let services: TestSettingsServices;
let shell: TestShell;
beforeEach(() => {
  services = provideTestSettingsServices();
  shell = installTestShell({ 'shell:opener.open_url': () => null });
});
afterEach(() => {
  cleanup();
  services.withdraw();
  removeTestShell();
  setTextPlatformForTest();
});

const card = (title: string) => within(screen.getByRole('region', { name: title }));
const microphone = () => card('Микрофон');
const micStatus = () => microphone().getByRole('status');

describe('the permissions tab', () => {
  it('probes the microphone on opening and again on "Проверить", disabled meanwhile', async () => {
    const first = deferred<void>();
    const second = deferred<void>();
    services.probeMicrophone.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    const user = userEvent.setup();
    render(<PermissionsSection />);
    expect(services.probeMicrophone).toHaveBeenCalledOnce();
    expect(micStatus().textContent).toBe('Проверяем…');
    expect(micStatus().className).toContain('--checking');
    const check = microphone().getByRole('button', { name: 'Проверить' });
    expect(check).toHaveProperty('disabled', true);

    await act(async () => first.reject('no_input_device'));
    expect(micStatus().textContent).toBe('Микрофон недоступен');
    expect(micStatus().className).toContain('--refused');

    await user.click(check);
    expect(services.probeMicrophone).toHaveBeenCalledTimes(2);
    expect(micStatus().textContent).toBe('Проверяем…');
    expect(check).toHaveProperty('disabled', true);
    await act(async () => second.resolve());
    expect(micStatus().textContent).toBe('Доступ есть');
    expect(micStatus().className).toContain('--granted');
  });

  it('opens the microphone privacy page on Windows', async () => {
    setTextPlatformForTest('windows');
    render(<PermissionsSection />);
    expect(microphone().getByText(/в параметрах Windows/)).toBeTruthy();
    expect(card('Глобальный хоткей').getByText(/UIPI/)).toBeTruthy();
    expect(card('Захват системного звука').getByRole('status').textContent).toBe(
      'Не требует разрешения (WASAPI loopback)',
    );
    await userEvent.setup().click(microphone().getByRole('button', { name: 'Открыть параметры' }));
    expect(shell.argsOf('shell:opener.open_url')).toStrictEqual([{ url: MIC_PRIVACY_SETTINGS }]);
  });

  it('on Linux offers no settings page it cannot open, and says where to look instead', async () => {
    setTextPlatformForTest('linux');
    render(<PermissionsSection />);
    await act(async () => undefined);
    expect(microphone().queryByRole('button', { name: 'Открыть параметры' })).toBeNull();
    expect(microphone().getByText(/настройках звука/)).toBeTruthy();
    // Where global keys do not reach, the card names what works instead, set as a command.
    const command = card('Глобальный хоткей').getByText('vocadra --dictation toggle');
    expect(command.tagName).toBe('CODE');
    expect(command.parentElement!.textContent).toMatch(
      /на Wayland .* командой vocadra --dictation toggle\.$/,
    );
    for (const title of ['Микрофон', 'Глобальный хоткей', 'Вставка текста', 'Захват системного звука']) {
      expect(screen.getByRole('region', { name: title }).textContent).not.toMatch(
        /Windows|UIPI|SendInput|WASAPI/,
      );
    }
  });
});
