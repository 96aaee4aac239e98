import { act, cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { Frame } from './Frame';
import { useNavigationStore } from './navigation';
import { registerOverlay } from './overlays';
import { registerSection, resetSectionsForTest } from './sections';
import { addToSettings, coreSettings, registerSettingsSection } from '../settings';
import { installTestShell, removeTestShell, type TestShell } from '../../shared/testShell';

addToSettings(coreSettings);
// The about tab's real content comes from the updates feature; a stand-in shows where it lands.
registerSettingsSection('about', { id: 'account', order: 10, Component: () => <div>account pieces</div> });

const initialNavigation = useNavigationStore.getState();
let shell: TestShell;

beforeEach(() => {
  resetSectionsForTest();
  useNavigationStore.setState(initialNavigation, true);
  shell = installTestShell({ list_input_devices: () => ['Микрофон (USB)'] });
});

afterEach(() => {
  cleanup();
  removeTestShell();
});

function sectionButtons() {
  return within(screen.getByRole('navigation', { name: 'Разделы' })).getAllByRole('button');
}

function currentSectionHeading() {
  return screen.getByRole('heading', { level: 1 }).textContent;
}

describe('sidebar', () => {
  it('lists the sections in order with the current one marked, and switches on click', async () => {
    const user = userEvent.setup();
    render(<Frame version="1.4.2" />);
    expect(sectionButtons().map((b) => b.textContent)).toStrictEqual([
      'История',
      'Созвоны',
      'Встречи',
      'Заметки',
    ]);
    expect(sectionButtons().map((b) => b.getAttribute('aria-current'))).toStrictEqual([
      'page',
      null,
      null,
      null,
    ]);
    expect(currentSectionHeading()).toBe('Транскрипции');

    await user.click(screen.getByRole('button', { name: 'Встречи' }));
    expect(sectionButtons().map((b) => b.getAttribute('aria-current'))).toStrictEqual([
      null,
      null,
      'page',
      null,
    ]);
    expect(currentSectionHeading()).toBe('Очные встречи');
    expect(screen.getByText('Vocadra v1.4.2')).toBeTruthy();
  });

  it.each([
    ['at least one device', () => ['Микрофон (USB)'], 'Всё подключено', 'Микрофон доступен'],
    ['no device', () => [], 'Нужны разрешения', 'Проверьте доступ к микрофону'],
    [
      'a failed listing',
      () => {
        throw 'enumeration failed';
      },
      'Всё подключено',
      'Микрофон доступен',
    ],
  ])('microphone line with %s', async (_name, answer, text, tooltip) => {
    shell.handle('list_input_devices', answer);
    render(<Frame version="1.4.2" />);
    // Let the answer arrive before reading the line.
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    const line = screen.getByRole('button', { name: text });
    expect(line.getAttribute('title')).toBe(tooltip);
    expect(shell.argsOf('list_input_devices')).toHaveLength(1);
  });

  it('the microphone line and "Настройки" both open the dialog on the general tab', async () => {
    const user = userEvent.setup();
    render(<Frame version={null} />);
    for (const name of ['Всё подключено', 'Настройки']) {
      await user.click(screen.getByRole('button', { name }));
      const dialog = screen.getByRole('dialog', { name: 'Настройки' });
      expect(within(dialog).getByRole('heading', { name: 'Общие' })).toBeTruthy();
      await user.keyboard('{Escape}');
      expect(screen.queryByRole('dialog')).toBeNull();
    }
  });
});

describe('backend navigation while the frame is shown', () => {
  it('follows "navigate", "open-settings" and "open-about", and stops when the frame goes', async () => {
    const user = userEvent.setup();
    const { unmount } = render(<Frame version="1.4.2" />);
    act(() => shell.emit('navigate', 'notes'));
    expect(currentSectionHeading()).not.toBe('Транскрипции');
    expect(screen.getByRole('button', { name: 'Заметки' }).getAttribute('aria-current')).toBe('page');

    act(() => shell.emit('open-about'));
    const dialog = screen.getByRole('dialog', { name: 'Настройки' });
    expect(within(dialog).getByText('account pieces')).toBeTruthy();
    expect(within(dialog).getByRole('button', { name: 'О программе' }).getAttribute('aria-current')).toBe(
      'page',
    );

    act(() => shell.emit('open-settings'));
    expect(within(screen.getByRole('dialog')).getByRole('heading', { name: 'Общие' })).toBeTruthy();

    // A click on the backdrop closes; the section is still the one chosen before.
    await user.click(document.querySelector('.dialog-backdrop')!);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByRole('button', { name: 'Заметки' }).getAttribute('aria-current')).toBe('page');

    unmount();
    expect(shell.listenerCount('navigate')).toBe(0);
    expect(shell.listenerCount('open-settings')).toBe(0);
    expect(shell.listenerCount('open-about')).toBe(0);
  });

  it('a click inside the dialog does not close it, and its tabs switch in place', async () => {
    const user = userEvent.setup();
    render(<Frame version="1.4.2" />);
    await user.click(screen.getByRole('button', { name: 'Настройки' }));
    const dialog = screen.getByRole('dialog');
    await user.click(within(dialog).getByRole('button', { name: 'О программе' }));
    expect(within(screen.getByRole('dialog')).getByText('account pieces')).toBeTruthy();
    await user.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Закрыть' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('section content', () => {
  it('shows what a feature registered, and the placeholder for the sections nobody did', async () => {
    const user = userEvent.setup();
    registerSection('notes', () => <h1>Заметки на день</h1>);
    render(<Frame version="1.4.2" />);
    const placeholder = document.querySelector('.frame__section')!.innerHTML;
    expect(currentSectionHeading()).toBe('Транскрипции');

    await user.click(screen.getByRole('button', { name: 'Заметки' }));
    expect(currentSectionHeading()).toBe('Заметки на день');

    // Content registered while the frame is shown replaces the placeholder in place.
    await user.click(screen.getByRole('button', { name: 'История' }));
    expect(document.querySelector('.frame__section')!.innerHTML).toBe(placeholder);
    act(() => registerSection('history', () => <h1>Все диктовки</h1>));
    expect(currentSectionHeading()).toBe('Все диктовки');

    // The latest registration wins.
    act(() => registerSection('history', () => <h1>Новые диктовки</h1>));
    expect(currentSectionHeading()).toBe('Новые диктовки');
  });
});

describe('overlays', () => {
  it('shows what features put over the frame in every section, one per id', async () => {
    const user = userEvent.setup();
    registerOverlay('notice', () => <p role="note">первое</p>);
    render(<Frame version="1.4.2" />);
    await user.click(screen.getByRole('button', { name: 'Заметки' }));
    expect(screen.getByRole('note').textContent).toBe('первое');
    act(() => registerOverlay('notice', () => <p role="note">второе</p>));
    expect(screen.getAllByRole('note').map((n) => n.textContent)).toStrictEqual(['второе']);
  });
});
