import { act, cleanup, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { deferred } from '../../shared/testShell';
import { describeLocalAudio, formatAudioSize, recordingsWord } from './localAudioText';
import { retentionSeconds, DEFAULT_SETTINGS, useSettingsStore } from './settingsStore';
import { StorageSection } from './StorageSection';
import { provideTestSettingsServices, type TestSettingsServices } from './testSettingsServices';

const KIB = 1024;
const MIB = 1024 * KIB;
const GIB = 1024 * MIB;

describe('wording the local audio', () => {
  it.each([
    [0, 'записей'],
    [1, 'запись'],
    [2, 'записи'],
    [4, 'записи'],
    [5, 'записей'],
    [11, 'записей'],
    [12, 'записей'],
    [14, 'записей'],
    [21, 'запись'],
    [22, 'записи'],
    [111, 'записей'],
    [101, 'запись'],
    [1012, 'записей'],
  ])('%i %s', (count, word) => {
    expect(recordingsWord(count)).toBe(word);
  });

  it.each([
    [0, '0 МБ'],
    [-5, '0 МБ'],
    [1, '1 КБ'],
    [1536, '2 КБ'],
    [MIB - 1, '1024 КБ'],
    [MIB, '1.0 МБ'],
    [3.25 * MIB, '3.3 МБ'],
    [10 * MIB, '10 МБ'],
    [512.6 * MIB, '513 МБ'],
    [1023.4 * MIB, '1023 МБ'],
    [GIB, '1.0 ГБ'],
    [2.46 * GIB, '2.5 ГБ'],
  ])('%d bytes are %s', (bytes, text) => {
    expect(formatAudioSize(bytes)).toBe(text);
  });

  it('puts count, word and size together', () => {
    expect(describeLocalAudio(1, 1536)).toBe('1 запись · 2 КБ');
    expect(describeLocalAudio(22, 45 * MIB)).toBe('22 записи · 45 МБ');
  });
});

let services: TestSettingsServices;
beforeEach(() => {
  useSettingsStore.setState({ ...DEFAULT_SETTINGS });
  services = provideTestSettingsServices();
});
afterEach(() => {
  cleanup();
  services.withdraw();
});

const localAudio = () => screen.getByText('Локальное аудио').closest('.settings-row') as HTMLElement;
const hint = () => localAudio().querySelector('.settings-row__hint')?.textContent;

describe('the storage tab', () => {
  it.each([
    ['7 дней', '7d', 604800],
    ['Не хранить', 'never', 0],
  ] as const)(
    '"%s" stores %s, evicts with %i seconds and then counts again',
    async (label, value, seconds) => {
      expect(retentionSeconds(value)).toBe(seconds);
      services.audioStats.mockResolvedValueOnce({ count: 3, bytes: 5 * MIB });
      const user = userEvent.setup();
      render(<StorageSection />);
      await waitFor(() => expect(hint()).toBe('3 записи · 5.0 МБ'));

      const evicted = deferred<void>();
      services.evictAudio.mockReturnValueOnce(evicted.promise);
      services.audioStats.mockResolvedValueOnce({ count: 1, bytes: 1536 });
      await user.click(screen.getByRole('radio', { name: label }));
      expect(useSettingsStore.getState().audioRetention).toBe(value);
      expect(services.evictAudio.mock.calls).toStrictEqual([[seconds]]);
      // The statistics are read again once the eviction is over, not before.
      expect(services.audioStats).toHaveBeenCalledTimes(1);
      await act(async () => evicted.resolve());
      await waitFor(() => expect(hint()).toBe('1 запись · 2 КБ'));
    },
  );

  it('counts again after a failed eviction, and shows zero when the count fails', async () => {
    services.audioStats.mockResolvedValueOnce({ count: 2, bytes: MIB });
    services.evictAudio.mockRejectedValueOnce('folder locked');
    services.audioStats.mockRejectedValueOnce('no folder');
    render(<StorageSection />);
    await waitFor(() => expect(hint()).toBe('2 записи · 1.0 МБ'));
    await userEvent.setup().click(screen.getByRole('radio', { name: '30 дней' }));
    expect(services.evictAudio).not.toHaveBeenCalled();
    await userEvent.setup().click(screen.getByRole('radio', { name: '7 дней' }));
    await waitFor(() => expect(hint()).toBe('0 записей · 0 МБ'));
    expect(within(localAudio()).getByRole('button', { name: 'Удалить всё аудио' })).toHaveProperty(
      'disabled',
      true,
    );
  });

  it('shows the latest count even when an earlier one answers last', async () => {
    const first = deferred<{ count: number; bytes: number }>();
    services.audioStats.mockReturnValueOnce(first.promise);
    services.audioStats.mockResolvedValueOnce({ count: 0, bytes: 0 });
    render(<StorageSection />);
    await userEvent.setup().click(screen.getByRole('radio', { name: 'Не хранить' }));
    await waitFor(() => expect(hint()).toBe('0 записей · 0 МБ'));
    await act(async () => first.resolve({ count: 9, bytes: 9 * MIB }));
    expect(hint()).toBe('0 записей · 0 МБ');
  });

  it('deletes all audio only after the inline confirmation', async () => {
    services.audioStats.mockResolvedValueOnce({ count: 11, bytes: 40 * MIB });
    services.audioStats.mockResolvedValueOnce({ count: 0, bytes: 0 });
    const user = userEvent.setup();
    render(<StorageSection />);
    await waitFor(() => expect(hint()).toBe('11 записей · 40 МБ'));

    await user.click(screen.getByRole('button', { name: 'Удалить всё аудио' }));
    await user.click(screen.getByRole('button', { name: 'Отмена' }));
    expect(services.clearAudio).not.toHaveBeenCalled();

    await user.click(screen.getByRole('button', { name: 'Удалить всё аудио' }));
    await user.click(screen.getByRole('button', { name: 'Да, удалить' }));
    expect(services.clearAudio).toHaveBeenCalledOnce();
    await waitFor(() => expect(hint()).toBe('0 записей · 0 МБ'));
    expect(screen.getByRole('button', { name: 'Удалить всё аудио' })).toHaveProperty('disabled', true);
    expect(screen.queryByRole('button', { name: 'Да, удалить' })).toBeNull();
  });

  it('counts the unsent dictations with the audio and says how many went with it', async () => {
    services.audioStats.mockResolvedValueOnce({ count: 0, bytes: 0, keptDictations: 3 });
    services.audioStats.mockResolvedValueOnce({ count: 0, bytes: 0, keptDictations: 0 });
    services.clearAudio.mockResolvedValueOnce({ keptDictations: 3 });
    const user = userEvent.setup();
    render(<StorageSection />);
    await waitFor(() => expect(hint()).toBe('0 записей · 0 МБ · 3 неотправленные диктовки'));
    await user.click(screen.getByRole('button', { name: 'Удалить всё аудио' }));
    await user.click(screen.getByRole('button', { name: 'Да, удалить' }));
    await waitFor(() => expect(hint()).toBe('Удалено, включая неотправленные диктовки: 3'));
  });

  it('sends the storage place as a preference and asks to connect the drive unless it is local', async () => {
    const user = userEvent.setup();
    const note = 'Подключите Google Drive во вкладке «Интеграции», чтобы записи уходили в облако.';
    services.setPreferences({ meetingStorageMode: 'DRIVE' });
    render(<StorageSection />);
    expect(screen.getByText(note)).toBeTruthy();
    await user.click(screen.getByRole('radio', { name: 'Локально' }));
    expect(services.patchPreferences.mock.calls).toStrictEqual([[{ meetingStorageMode: 'LOCAL' }]]);
    expect(screen.queryByText(note)).toBeNull();
    await user.click(screen.getByRole('radio', { name: 'Оба' }));
    expect(screen.getByText(note)).toBeTruthy();
  });
});
