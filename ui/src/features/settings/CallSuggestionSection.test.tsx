import { cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { CallSuggestionSection } from './CallSuggestionSection';
import { DEFAULT_SETTINGS, useSettingsStore } from './settingsStore';

beforeEach(() => useSettingsStore.setState({ ...DEFAULT_SETTINGS }));
afterEach(cleanup);

describe('the call suggestion card', () => {
  it('offers the frequency only while suggestions are on', async () => {
    const user = userEvent.setup();
    render(<CallSuggestionSection />);
    await user.click(screen.getByRole('radio', { name: 'Постоянно' }));
    expect(useSettingsStore.getState().suggestCallFrequency).toBe('always');

    await user.click(screen.getByRole('switch', { name: 'Подсказывать запись при созвоне' }));
    expect(useSettingsStore.getState().suggestCallRecording).toBe(false);
    expect(screen.queryByRole('radiogroup', { name: 'Частота' })).toBeNull();
  });
});
