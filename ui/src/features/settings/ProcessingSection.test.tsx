import { act, cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it } from 'vitest';
import { ProcessingSection } from './ProcessingSection';
import { provideTestSettingsServices, type TestSettingsServices } from './testSettingsServices';

let services: TestSettingsServices | undefined;
afterEach(() => {
  cleanup();
  services?.withdraw();
});

const language = () =>
  within(screen.getByRole('radiogroup', { name: 'Язык распознавания' }))
    .getAllByRole('radio')
    .filter((r) => r.getAttribute('aria-checked') === 'true')
    .map((r) => r.textContent);
const switched = (name: string) => screen.getByRole('switch', { name }).getAttribute('aria-checked');

describe('the processing tab', () => {
  it('shows the defaults for what the service did not send, and follows a reloaded profile', () => {
    services = provideTestSettingsServices({ devModeEnabled: true, transcribeLanguage: 'klingon' });
    render(<ProcessingSection />);
    expect([language(), switched('Очистка текста'), switched('Режим разработчика')]).toStrictEqual([
      ['Авто'],
      'true',
      'true',
    ]);
    act(() => services!.setPreferences({ transcribeLanguage: 'en', cleanupEnabled: false }));
    expect([language(), switched('Очистка текста'), switched('Режим разработчика')]).toStrictEqual([
      ['English'],
      'false',
      'false',
    ]);
  });

  it('sends every change as a preference patch of its own field', async () => {
    services = provideTestSettingsServices();
    const user = userEvent.setup();
    render(<ProcessingSection />);
    await user.click(screen.getByRole('radio', { name: 'Русский' }));
    await user.click(screen.getByRole('switch', { name: 'Очистка текста' }));
    await user.click(screen.getByRole('switch', { name: 'Режим разработчика' }));
    expect(services.patchPreferences.mock.calls).toStrictEqual([
      [{ transcribeLanguage: 'ru' }],
      [{ cleanupEnabled: false }],
      [{ devModeEnabled: true }],
    ]);
    expect(language()).toStrictEqual(['Русский']);
  });

  it('says the audio is not kept', () => {
    render(<ProcessingSection />);
    const note = document.querySelector('.settings-note__text')!;
    expect(note.querySelector('strong')!.textContent).toBe('Аудио не хранится.');
    expect(note.textContent).toBe(
      'Аудио не хранится. Запись отправляется на распознавание и сразу удаляется — на сервере остаётся только текст истории, который лежит локально на вашем компьютере.',
    );
  });
});
