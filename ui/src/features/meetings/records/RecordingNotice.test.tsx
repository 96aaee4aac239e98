// The recording notice follows the controller's `consentOpen` and answers through its operations.
import { act, cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installSignedInService } from '../../../shared/api/testService';
import { removeTestShell } from '../../../shared/testShell';
import { useMeetingSessionStore } from '../session/sessionStore';
import { RecordingNotice } from './RecordingNotice';

const initialSession = useMeetingSessionStore.getState();
const confirmConsent = vi.fn();
const cancelConsent = vi.fn();

beforeEach(async () => {
  await installSignedInService();
  confirmConsent.mockClear();
  cancelConsent.mockClear();
  useMeetingSessionStore.setState({ confirmConsent, cancelConsent, consentOpen: false });
});

afterEach(() => {
  cleanup();
  useMeetingSessionStore.setState(initialSession, true);
  removeTestShell();
});

const open = () => act(() => useMeetingSessionStore.setState({ consentOpen: true }));

describe('the recording notice', () => {
  it('says where the audio goes, naming the service’s host', async () => {
    render(<RecordingNotice />);
    expect(screen.queryByRole('dialog')).toBeNull();
    open();
    const dialog = screen.getByRole('dialog', { name: 'Запись и обработка звука' });
    expect(await screen.findByText('только на api.vocadra.test')).toBeTruthy();
    expect(dialog.querySelector('p')!.textContent).toBe(
      'Vocadra записывает звук этой встречи (микрофон, а для созвонов — ещё и системный звук) и отправляет его только на api.vocadra.test для распознавания и краткого конспекта.',
    );
    expect([...dialog.querySelectorAll('li')].map((li) => li.textContent)).toStrictEqual([
      'Аудио не передаётся третьим лицам.',
      'После доставки конспекта запись удаляется с сервера.',
      'Убедитесь, что собеседники не против записи.',
    ]);
    act(() => useMeetingSessionStore.setState({ consentOpen: false }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it.each<[string, (user: ReturnType<typeof userEvent.setup>) => Promise<void>, 'confirm' | 'cancel']>([
    [
      '"Понятно, записывать"',
      (user) => user.click(screen.getByRole('button', { name: 'Понятно, записывать' })),
      'confirm',
    ],
    ['"Отмена"', (user) => user.click(screen.getByRole('button', { name: 'Отмена' })), 'cancel'],
    ['a click outside', (user) => user.click(document.querySelector('.dialog-backdrop')!), 'cancel'],
    ['Escape', (user) => user.keyboard('{Escape}'), 'cancel'],
  ])('%s answers it', async (_name, answerWith, answer) => {
    const user = userEvent.setup();
    render(<RecordingNotice />);
    open();
    await user.click(screen.getByRole('heading'));
    await answerWith(user);
    expect([confirmConsent.mock.calls.length, cancelConsent.mock.calls.length]).toStrictEqual(
      answer === 'confirm' ? [1, 0] : [0, 1],
    );
  });
});
