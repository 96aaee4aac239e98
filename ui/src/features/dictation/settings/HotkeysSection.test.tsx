import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installTestShell, removeTestShell, type TestShell } from '../../../shared/testShell';
import {
  DEFAULT_SETTINGS,
  SettingsDialog,
  addToSettings,
  coreSettings,
  registerSettingsSection,
  useSettingsStore,
  type HotkeyBinding,
} from '../../settings';
import { usePipelineStore } from '../pipelineStore';
import { CAPTURE_MESSAGES } from './hotkeyCapture';
import { HotkeysSection } from './HotkeysSection';

let shell: TestShell;
beforeEach(() => {
  useSettingsStore.setState({ ...DEFAULT_SETTINGS });
  usePipelineStore.getState().reset();
  shell = installTestShell({
    set_hotkey_paused: () => null,
    list_input_devices: () => ['USB Микрофон', 'Гарнитура'],
    set_input_device: () => null,
  });
});
afterEach(() => {
  cleanup();
  removeTestShell();
});

const DICTATION = 'Горячая клавиша диктовки';
const NOTE = 'Горячая клавиша заметки';
const row = (label: string) => screen.getByText(label).closest('.settings-row') as HTMLElement;
const dictationRow = () => row(DICTATION);
const noteRow = () => row(NOTE);
/** The entry highlighted in a row's hotkey choice (not its mode switch). */
const chosen = (r: HTMLElement) =>
  within(within(r).getByRole('radiogroup', { name: within(r).getByText(/^Горячая клавиша/).textContent! }))
    .getAllByRole('radio')
    .filter((b) => b.getAttribute('aria-checked') === 'true')
    .map((b) => b.textContent);
const status = (r: HTMLElement) => within(r).getByRole('status').textContent;
const paused = () => shell.argsOf('set_hotkey_paused').map((args) => args.paused);

// Key events reach the window the way the engine sends them; keyCode is the virtual-key code.
const press = (init: KeyboardEventInit & { keyCode: number }) =>
  fireEvent.keyDown(document.activeElement!, init);
const release = (init: KeyboardEventInit & { keyCode: number }) =>
  fireEvent.keyUp(document.activeElement!, init);
const CTRL_SHIFT_K = { key: 'K', code: 'KeyK', keyCode: 75, ctrlKey: true, shiftKey: true };

const CTRL_SHIFT_K_BINDING: HotkeyBinding = {
  kind: 'chord',
  vk: 75,
  mods: { ctrl: true, shift: true, alt: false, win: false },
  label: 'Ctrl + Shift + K',
};

async function startCapture(r: HTMLElement) {
  await userEvent.setup().click(within(r).getByRole('radio', { name: 'Своё…' }));
  await waitFor(() => expect(paused()).toStrictEqual([true]));
}

describe('capturing a hotkey', () => {
  it('stores a captured chord, showing what it waits for meanwhile', async () => {
    render(<HotkeysSection />);
    await startCapture(dictationRow());
    expect(screen.getByText('Нажмите клавишу или сочетание… (Esc — отмена)')).toBeTruthy();
    expect(status(dictationRow())).toBe('Ожидание нажатия…');

    press({ key: 'Control', code: 'ControlLeft', keyCode: 17, ctrlKey: true });
    expect(status(dictationRow())).toBe(CAPTURE_MESSAGES.modifierHeld);
    press({ key: 'K', code: 'KeyK', keyCode: 75 });
    expect(status(dictationRow())).toBe(CAPTURE_MESSAGES.needsModifier);
    expect(useSettingsStore.getState().hotkey).toStrictEqual(DEFAULT_SETTINGS.hotkey);

    const event = press(CTRL_SHIFT_K);
    // fireEvent answers false when the default action was prevented.
    expect(event).toBe(false);
    expect(useSettingsStore.getState().hotkey).toStrictEqual(CTRL_SHIFT_K_BINDING);
    await waitFor(() => expect(paused()).toStrictEqual([true, false]));
    expect(chosen(dictationRow())).toStrictEqual(['Своё…']);
    expect(status(dictationRow())).toBe(
      'Ctrl + Shift + KПроверка: зажмите «Ctrl + Shift + K» — индикатор загорится',
    );
    // Capture is over: keys are the page's again.
    expect(press({ key: 'a', code: 'KeyA', keyCode: 65, ctrlKey: true })).toBe(true);
  });

  it('stores right Alt pressed and released alone, and refuses left Shift', async () => {
    useSettingsStore.setState({ hotkey: CTRL_SHIFT_K_BINDING });
    render(<HotkeysSection />);
    await startCapture(dictationRow());
    press({ key: 'Shift', code: 'ShiftLeft', keyCode: 16, shiftKey: true });
    release({ key: 'Shift', code: 'ShiftLeft', keyCode: 16 });
    expect(status(dictationRow())).toBe(CAPTURE_MESSAGES.modifierRefused);
    expect(useSettingsStore.getState().hotkey).toStrictEqual(CTRL_SHIFT_K_BINDING);

    press({ key: 'Alt', code: 'AltRight', keyCode: 18, altKey: true });
    release({ key: 'Alt', code: 'AltRight', keyCode: 18 });
    expect(useSettingsStore.getState().hotkey).toStrictEqual({
      kind: 'modifier',
      key: 'ralt',
      label: 'Правый Alt',
    });
    await waitFor(() => expect(paused()).toStrictEqual([true, false]));
    expect(chosen(dictationRow())).toStrictEqual(['Правый Alt']);
  });

  it('refuses for the note the chord the dictation has, and goes on capturing', async () => {
    useSettingsStore.setState({ hotkey: CTRL_SHIFT_K_BINDING });
    render(<HotkeysSection />);
    await startCapture(noteRow());
    press(CTRL_SHIFT_K);
    expect(status(noteRow())).toBe(CAPTURE_MESSAGES.conflict);
    expect(useSettingsStore.getState().noteHotkey).toBeNull();
    expect(paused()).toStrictEqual([true]);

    press({ key: 'F9', code: 'F9', keyCode: 120 });
    expect(useSettingsStore.getState().noteHotkey).toMatchObject({ kind: 'chord', vk: 120, label: 'F9' });
    await waitFor(() => expect(paused()).toStrictEqual([true, false]));
  });

  it('refuses a preset the other row has, in amber until the next choice', async () => {
    const user = userEvent.setup();
    render(<HotkeysSection />);
    await user.click(within(noteRow()).getByRole('radio', { name: 'Правый Alt' }));
    expect(useSettingsStore.getState().noteHotkey).toBeNull();
    expect(chosen(noteRow())).toStrictEqual(['Выкл']);
    expect(within(noteRow()).getByText(CAPTURE_MESSAGES.conflict)).toBeTruthy();

    await user.click(within(noteRow()).getByRole('radio', { name: 'Правый Ctrl' }));
    expect(useSettingsStore.getState().noteHotkey).toStrictEqual({
      kind: 'modifier',
      key: 'rctrl',
      label: 'Правый Ctrl',
    });
    expect(within(noteRow()).queryByText(CAPTURE_MESSAGES.conflict)).toBeNull();
    expect(shell.argsOf('set_hotkey_paused')).toHaveLength(0);
  });

  function renderInDialog() {
    addToSettings(coreSettings);
    registerSettingsSection('recording', { id: 'hotkeys', order: 10, Component: HotkeysSection });
    const onClose = vi.fn();
    const props = { open: true, opening: 1, tab: 'recording' as const, onSelectTab: vi.fn(), onClose };
    const view = render(<SettingsDialog {...props} />);
    return { onClose, close: () => view.rerender(<SettingsDialog {...props} open={false} />) };
  }

  const click = (r: () => HTMLElement, name: string) => () =>
    userEvent.setup().click(within(r()).getByRole('radio', { name }));
  it.each<
    [string, () => HTMLElement, (dialog: ReturnType<typeof renderInDialog>) => Promise<unknown> | void]
  >([
    ['a binding', dictationRow, () => void press({ key: 'F9', code: 'F9', keyCode: 120 })],
    ['Escape', dictationRow, () => void press({ key: 'Escape', code: 'Escape', keyCode: 27 })],
    ['another choice', dictationRow, click(dictationRow, 'Caps Lock')],
    ['switching the note off', noteRow, click(noteRow, 'Выкл')],
    ['the dialog closing', dictationRow, ({ close }) => close()],
  ])('resumes the hotkeys when capture ends by %s', async (_, captureRow, end) => {
    const dialog = renderInDialog();
    await startCapture(captureRow());
    await act(async () => {
      await end(dialog);
    });
    await waitFor(() => expect(paused()).toStrictEqual([true, false]));
    // The window's keys are no longer taken.
    expect(press({ key: 'k', code: 'KeyK', keyCode: 75 })).toBe(true);
  });

  it('leaves capture on Escape without closing the dialog or changing the binding', async () => {
    const { onClose } = renderInDialog();
    await startCapture(dictationRow());
    press({ key: 'Escape', code: 'Escape', keyCode: 27 });
    await waitFor(() => expect(paused()).toStrictEqual([true, false]));
    expect(onClose).not.toHaveBeenCalled();
    expect(useSettingsStore.getState().hotkey).toStrictEqual(DEFAULT_SETTINGS.hotkey);
    expect(chosen(dictationRow())).toStrictEqual(['Правый Alt']);
    // Out of capture, Escape closes the dialog as usual.
    press({ key: 'Escape', code: 'Escape', keyCode: 27 });
    expect(onClose).toHaveBeenCalledOnce();
  });

  it('hands capture from one row to the other with the hotkeys still paused at the end', async () => {
    render(<HotkeysSection />);
    await startCapture(dictationRow());
    await userEvent.setup().click(within(noteRow()).getByRole('radio', { name: 'Своё…' }));
    await waitFor(() => expect(paused()).toStrictEqual([true, false, true]));
    expect(chosen(dictationRow())).toStrictEqual(['Правый Alt']);
    press({ key: 'F8', code: 'F8', keyCode: 119 });
    expect(useSettingsStore.getState()).toMatchObject({
      hotkey: DEFAULT_SETTINGS.hotkey,
      noteHotkey: { kind: 'chord', vk: 119, label: 'F8' },
    });
    await waitFor(() => expect(paused()).toStrictEqual([true, false, true, false]));
  });
});

describe('the rest of the hotkey card', () => {
  it.each([
    ['idle', { phase: 'idle' }, 'Проверка: нажмите «Правый Alt» — индикатор загорится', 'idle'],
    ['recording', { phase: 'recording', elapsedMs: 300 }, 'Запись идёт — клавиша работает', 'recording'],
    ['transcribing', { phase: 'transcribing' }, 'Обрабатываем запись…', 'processing'],
    ['cleaning', { phase: 'cleaning', partial: 'при' }, 'Обрабатываем запись…', 'processing'],
  ] as const)('shows the dictation live while it is %s; the note row never', (_, state, text, dot) => {
    useSettingsStore.setState({
      mode: 'toggle',
      noteHotkey: { kind: 'modifier', key: 'lalt', label: 'Левый Alt' },
      noteMode: 'push',
    });
    act(() => usePipelineStore.getState().setState(state));
    render(<HotkeysSection />);
    expect(status(dictationRow())).toBe(text);
    expect(dictationRow().querySelector('.hotkey-status__dot')!.className).toContain(`--${dot}`);
    // Not a preset, so the note's key is shown as a key cap before the check.
    expect(status(noteRow())).toBe('Левый AltПроверка: зажмите «Левый Alt» — индикатор загорится');
  });

  it('switches the mode and the hint with it', async () => {
    const user = userEvent.setup();
    render(<HotkeysSection />);
    expect(within(dictationRow()).getByText(/push-to-talk/)).toBeTruthy();
    await user.click(within(dictationRow()).getByRole('radio', { name: 'Переключение' }));
    expect(useSettingsStore.getState().mode).toBe('toggle');
    expect(within(dictationRow()).getByText('Нажмите для старта и ещё раз для остановки')).toBeTruthy();
  });

  it('offers the devices listed when the tab opens and sends the choice to the backend', async () => {
    const user = userEvent.setup();
    render(<HotkeysSection />);
    const microphone = screen.getByRole('combobox', { name: 'Микрофон' }) as HTMLSelectElement;
    await waitFor(() =>
      expect([...microphone.options].map((o) => o.text)).toStrictEqual([
        'Системный по умолчанию',
        'USB Микрофон',
        'Гарнитура',
      ]),
    );
    await user.selectOptions(microphone, 'Гарнитура');
    expect(useSettingsStore.getState().micDeviceId).toBe('Гарнитура');
    await user.selectOptions(microphone, 'Системный по умолчанию');
    expect(useSettingsStore.getState().micDeviceId).toBeNull();
    expect(shell.argsOf('set_input_device')).toStrictEqual([{ name: 'Гарнитура' }, { name: null }]);
  });

  it('keeps only the default entry when the devices cannot be listed, and still shows a stored one', async () => {
    shell.handle('list_input_devices', () => Promise.reject('enumeration failed'));
    useSettingsStore.setState({ micDeviceId: 'Старая гарнитура' });
    render(<HotkeysSection />);
    await waitFor(() => expect(shell.argsOf('list_input_devices')).toHaveLength(1));
    const microphone = screen.getByRole('combobox', { name: 'Микрофон' }) as HTMLSelectElement;
    expect([...microphone.options].map((o) => [o.text, o.selected])).toStrictEqual([
      ['Системный по умолчанию', false],
      ['Старая гарнитура', true],
    ]);
  });

  it('stores the shortest dictation kept in tenths of a second', () => {
    render(<HotkeysSection />);
    expect(screen.getByText('Короче — игнорируется (0.3 с)')).toBeTruthy();
    fireEvent.change(screen.getByRole('slider', { name: 'Минимальная длительность' }), {
      target: { value: '1.2000000000000002' },
    });
    expect(useSettingsStore.getState().minDurationSec).toBe(1.2);
    expect(screen.getByText('Короче — игнорируется (1.2 с)')).toBeTruthy();
  });
});
