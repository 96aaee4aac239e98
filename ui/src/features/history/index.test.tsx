import { act, cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { Frame, registerSection, useNavigationStore } from '../frame';
import { installTestShell, removeTestShell } from '../../shared/testShell';
import { HistorySection } from './index';

registerSection('history', HistorySection);

beforeEach(() => {
  installTestShell({ list_input_devices: () => ['Микрофон (USB)'] });
});
afterEach(() => {
  cleanup();
  removeTestShell();
});

it('plugged in, the history is the frame’s first section and starts afresh on every showing', async () => {
  const user = userEvent.setup();
  render(<Frame version="1.4.2" />);
  await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
  expect(useNavigationStore.getState().section).toBe('history');
  await user.type(screen.getByPlaceholderText('Поиск…'), 'что-то');
  await user.click(screen.getByRole('button', { name: '7 дней' }));

  await user.click(screen.getByRole('button', { name: 'Заметки' }));
  expect(screen.queryByPlaceholderText('Поиск…')).toBeNull();
  await user.click(screen.getByRole('button', { name: 'История' }));
  expect((screen.getByPlaceholderText('Поиск…') as HTMLInputElement).value).toBe('');
  expect(screen.getByRole('button', { name: 'Всё' }).getAttribute('aria-pressed')).toBe('true');
});
