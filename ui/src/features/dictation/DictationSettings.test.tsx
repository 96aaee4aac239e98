import { cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_SETTINGS, useSettingsStore } from '../settings';
import { HudSection, ReadySoundSection } from './DictationSettings';
import { forgetAudioContext } from './readySound';
import { InsertionSection } from './InsertionSection';

beforeEach(() => useSettingsStore.setState({ ...DEFAULT_SETTINGS }));
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  forgetAudioContext();
});

const group = (name: string) => screen.getByRole('radiogroup', { name });
const chosen = (name: string) =>
  within(group(name))
    .getAllByRole('radio')
    .filter((r) => r.getAttribute('aria-checked') === 'true')
    .map((r) => r.textContent);

describe('the HUD card', () => {
  it.each([
    ['Размер', 'L', 'hudSize', 'large'],
    ['Стиль', 'Волна', 'hudStyle', 'wave'],
    ['Стиль', 'Точки', 'hudStyle', 'dots'],
    ['Положение', 'Сверху', 'hudPosition', 'top'],
  ] as const)('"%s" → "%s" stores %s = %s and shows it chosen', async (row, option, field, value) => {
    const user = userEvent.setup();
    render(<HudSection />);
    await user.click(within(group(row)).getByRole('radio', { name: option }));
    expect(useSettingsStore.getState()[field]).toBe(value);
    expect(chosen(row)).toStrictEqual([option]);
  });

  it('starts from the stored values and hides its rows while the HUD is off', async () => {
    useSettingsStore.setState({ hudSize: 'small', hudStyle: 'dots', hudPosition: 'top', hudMinimal: true });
    const user = userEvent.setup();
    render(<HudSection />);
    expect([chosen('Размер'), chosen('Стиль'), chosen('Положение')]).toStrictEqual([
      ['S'],
      ['Точки'],
      ['Сверху'],
    ]);
    expect(screen.getByRole('switch', { name: 'Минимальный вид' }).getAttribute('aria-checked')).toBe('true');

    await user.click(screen.getByRole('switch', { name: 'Индикатор записи (HUD)' }));
    expect(useSettingsStore.getState().showHud).toBe(false);
    expect(screen.queryByRole('radiogroup')).toBeNull();
    expect(screen.queryByRole('switch', { name: 'Минимальный вид' })).toBeNull();

    await user.click(screen.getByRole('switch', { name: 'Индикатор записи (HUD)' }));
    expect(useSettingsStore.getState().showHud).toBe(true);
    await user.click(screen.getByRole('switch', { name: 'Минимальный вид' }));
    expect(useSettingsStore.getState().hudMinimal).toBe(false);
  });
});

describe('the ready sound row', () => {
  it('stores the choice and lets the user hear it; "Нет" stays silent', async () => {
    // The page's audio output, reduced to the frequencies of the tones it is asked to play.
    const oscillators: number[] = [];
    const param = () => ({
      setValueAtTime() {},
      linearRampToValueAtTime() {},
      exponentialRampToValueAtTime() {},
    });
    const node = { connect() {}, start() {}, stop() {} };
    vi.stubGlobal(
      'AudioContext',
      class {
        state = 'running';
        currentTime = 0;
        destination = {};
        createOscillator = () => ({
          ...node,
          frequency: { ...param(), setValueAtTime: (hz: number) => oscillators.push(hz) },
        });
        createGain = () => ({ ...node, gain: param() });
      },
    );
    const user = userEvent.setup();
    render(<ReadySoundSection />);
    expect(chosen('Звук готовности')).toStrictEqual(['Нет']);

    await user.click(screen.getByRole('radio', { name: 'Системный' }));
    expect(useSettingsStore.getState().readySound).toBe('system');
    expect(oscillators).toStrictEqual([660, 990]);

    await user.click(screen.getByRole('radio', { name: 'Нет' }));
    expect(useSettingsStore.getState().readySound).toBe('none');
    expect(oscillators).toStrictEqual([660, 990]);
  });
});

describe('the insertion card', () => {
  it('starts at "Автоматически" with the space on, and stores what is chosen', async () => {
    const user = userEvent.setup();
    render(<InsertionSection />);
    const method = screen.getByRole('combobox', { name: 'Способ вставки' }) as HTMLSelectElement;
    expect(method.selectedOptions[0]?.textContent).toBe('Автоматически');
    expect(Array.from(method.options).map((o) => o.textContent)).toStrictEqual([
      'Автоматически',
      'Ctrl+V',
      'Ctrl+Shift+V',
      'Shift+Insert',
      'Печатать текст',
    ]);
    await user.selectOptions(method, 'Печатать текст');
    expect(useSettingsStore.getState().pasteMethod).toBe('type');
    const space = screen.getByRole('switch', { name: 'Пробел после текста' });
    expect(space.getAttribute('aria-checked')).toBe('true');
    await user.click(space);
    expect(useSettingsStore.getState().spaceAfterText).toBe(false);
  });
});
