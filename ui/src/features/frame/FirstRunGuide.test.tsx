import { cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FirstRunGuide } from './FirstRunGuide';
import { DEFAULT_SETTINGS, useSettingsStore } from '../settings';
import { setTextPlatformForTest } from '../../shared/platformText';
import { deferred, installTestShell, removeTestShell, type TestShell } from '../../shared/testShell';

let shell: TestShell;

beforeEach(() => {
  useSettingsStore.setState({ ...DEFAULT_SETTINGS });
  shell = installTestShell({ 'shell:opener.open_url': () => null });
});

afterEach(() => {
  cleanup();
  removeTestShell();
  localStorage.clear();
  setTextPlatformForTest();
});

function currentDot(): number {
  const dots = [...document.querySelectorAll('.guide__dot')];
  expect(dots).toHaveLength(4);
  return dots.findIndex((d) => d.classList.contains('guide__dot--current'));
}

async function goToStep(user: ReturnType<typeof userEvent.setup>, step: number) {
  await user.click(screen.getByRole('button', { name: 'Начать' }));
  for (let i = 1; i < step; i++) await user.click(screen.getByRole('button', { name: 'Далее' }));
}

describe('FirstRunGuide', () => {
  it('walks forward and back through the four steps with the dot following', async () => {
    const user = userEvent.setup();
    render(<FirstRunGuide />);
    expect(screen.getByRole('heading', { name: 'Добро пожаловать в Vocadra' })).toBeTruthy();
    expect(screen.getByRole('img', { name: 'Vocadra' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Назад' })).toBeNull();
    expect(currentDot()).toBe(0);

    await user.click(screen.getByRole('button', { name: 'Начать' }));
    expect(screen.getByRole('heading', { name: 'Доступ к микрофону' })).toBeTruthy();
    expect(currentDot()).toBe(1);

    await user.click(screen.getByRole('button', { name: 'Далее' }));
    expect(screen.getByRole('heading', { name: 'Горячая клавиша' })).toBeTruthy();
    expect(currentDot()).toBe(2);

    await user.click(screen.getByRole('button', { name: 'Назад' }));
    expect(screen.getByRole('heading', { name: 'Доступ к микрофону' })).toBeTruthy();

    await user.click(screen.getByRole('button', { name: 'Далее' }));
    await user.click(screen.getByRole('button', { name: 'Далее' }));
    expect(screen.getByRole('heading', { name: 'Готово!' })).toBeTruthy();
    expect(currentDot()).toBe(3);
    expect(screen.getAllByRole('listitem').map((li) => li.textContent)).toStrictEqual([
      'Распознавание и очистка текста',
      'Работа в любом приложении',
      'История диктовок',
    ]);
    expect(useSettingsStore.getState().hasOnboarded).toBe(false);
  });

  it('reports a working microphone', async () => {
    const answer = deferred<null>();
    shell.handle('probe_microphone', () => answer.promise);
    const user = userEvent.setup();
    render(<FirstRunGuide />);
    await goToStep(user, 1);
    const check = screen.getByRole('button', { name: 'Проверить микрофон' });
    await user.click(check);
    expect((check as HTMLButtonElement).disabled).toBe(true);
    answer.resolve(null);
    expect(await screen.findByText('Микрофон работает ✓')).toBeTruthy();
    expect(screen.queryByText(/Доступ к микрофону закрыт/)).toBeNull();
  });

  it.each([
    ['windows', true],
    ['linux', false],
  ] as const)('on a closed microphone on %s offers the privacy settings: %s', async (platform, offered) => {
    setTextPlatformForTest(platform);
    shell.handle('probe_microphone', () => {
      throw 'no_input_device';
    });
    const user = userEvent.setup();
    render(<FirstRunGuide />);
    await goToStep(user, 1);
    await user.click(screen.getByRole('button', { name: 'Проверить микрофон' }));
    expect(await screen.findByText(/Доступ к микрофону закрыт\./)).toBeTruthy();
    expect(screen.queryByText('Микрофон работает ✓')).toBeNull();
    const open = screen.queryByRole('button', { name: 'Открыть параметры' });
    if (!offered) return expect(open).toBeNull();
    await user.click(open!);
    expect(shell.argsOf('shell:opener.open_url')).toStrictEqual([{ url: 'ms-settings:privacy-microphone' }]);
  });

  it('names the current hotkey and focuses the test field', async () => {
    useSettingsStore.setState({ hotkey: { kind: 'modifier', key: 'capslock', label: 'Caps Lock' } });
    const user = userEvent.setup();
    render(<FirstRunGuide />);
    await goToStep(user, 2);
    expect(screen.getByText(/^По умолчанию — Caps Lock\. Зажмите её/)).toBeTruthy();
    const field = screen.getByPlaceholderText('Здесь появится надиктованный текст…');
    expect(document.activeElement).toBe(field);
  });

  it('"Начать" on the last step marks the guide finished and stores it', async () => {
    const user = userEvent.setup();
    render(<FirstRunGuide />);
    await goToStep(user, 3);
    await user.click(screen.getByRole('button', { name: 'Начать' }));
    expect(useSettingsStore.getState().hasOnboarded).toBe(true);
    expect(JSON.parse(localStorage.getItem('vocadra-settings')!).state.hasOnboarded).toBe(true);
  });
});
