import { cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installTestService, type Reply, type TestService } from '../../shared/api/testService';
import { loadTokens } from '../../shared/api/tokens';
import { deferred, removeTestShell } from '../../shared/testShell';
import { AccountSection, codeDigits } from './AccountSection';
import { useSessionStore } from './sessionStore';

const UNVERIFIED = { email: 'anna@example.com', emailVerifiedAt: null };
const VERIFIED = { email: 'anna@example.com', emailVerifiedAt: '2025-03-01T10:00:00Z' };

let service: TestService;
const initial = useSessionStore.getState();

beforeEach(async () => {
  service = installTestService({
    storedTokens: JSON.stringify({ accessToken: 'acc', refreshToken: 'ref' }),
    commands: { clear_audio: () => null },
  });
  await loadTokens();
  useSessionStore.setState({ ...initial, status: 'authed', user: UNVERIFIED, preferences: {} }, true);
});
afterEach(() => {
  cleanup();
  removeTestShell();
});

function renderSection() {
  const user = userEvent.setup({ delay: null });
  render(<AccountSection />);
  return user;
}

describe('e-mail row', () => {
  it.each<[string, object | null, string]>([
    ['unverified', UNVERIFIED, 'anna@example.comне подтв.'],
    ['verified', VERIFIED, 'anna@example.com✓ подтв.'],
    ['verified as empty text', { ...UNVERIFIED, emailVerifiedAt: '' }, 'anna@example.comне подтв.'],
    ['without a user', null, '—'],
  ])('reads right when %s', (_name, user, value) => {
    useSessionStore.setState({ user: user as never });
    renderSection();
    expect(screen.getByText('Почта').nextElementSibling!.textContent).toBe(value);
  });
});

describe('verification card', () => {
  it('is not shown once the e-mail is verified', () => {
    useSessionStore.setState({ user: VERIFIED });
    renderSection();
    expect(screen.queryByText('Подтвердите почту')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Выслать код' })).toBeNull();
  });

  it('sends the code and confirms it; the card goes once the profile says verified', async () => {
    const sending = deferred<Reply>();
    service.route('POST /v1/auth/verify-email/start', () => sending.promise);
    service.route('POST /v1/auth/verify-email/complete', () => ({ status: 204 }));
    service.route('GET /v1/auth/me', () => ({ json: { user: VERIFIED, preferences: {} } }));
    const user = renderSection();

    await user.click(screen.getByRole('button', { name: 'Выслать код' }));
    expect((screen.getByRole('button', { name: 'Отправляем…' }) as HTMLButtonElement).disabled).toBe(true);
    sending.resolve({ status: 204 });
    const field = await screen.findByPlaceholderText('6-значный код');

    await user.type(field, '4821');
    await user.click(screen.getByRole('button', { name: 'Подтвердить' }));
    await screen.findByText('✓ подтв.');
    expect(screen.queryByText('Подтвердите почту')).toBeNull();
    expect(service.callsTo('POST /v1/auth/verify-email/complete')).toMatchObject([
      { body: { code: '4821' }, headers: { authorization: 'Bearer acc' } },
    ]);
  });

  it.each<[string, Reply, string]>([
    ['failed', { status: 500, text: '' }, 'Не удалось выслать код'],
    [
      'was refused as too many',
      {
        status: 429,
        json: { code: 'rate_limited', message: 'Too many codes', details: { retryAfterSeconds: 60 } },
      },
      'Слишком много попыток. Попробуйте позже',
    ],
  ])('says when sending the code %s', async (_name, reply, message) => {
    service.route('POST /v1/auth/verify-email/start', () => reply);
    const user = renderSection();
    await user.click(screen.getByRole('button', { name: 'Выслать код' }));
    expect((await screen.findByRole('alert')).textContent).toBe(message);
    expect(screen.getByRole('button', { name: 'Выслать код' })).toBeTruthy();
  });

  async function codeEntry() {
    service.route('POST /v1/auth/verify-email/start', () => ({ status: 204 }));
    const user = renderSection();
    await user.click(screen.getByRole('button', { name: 'Выслать код' }));
    return { user, field: (await screen.findByPlaceholderText('6-значный код')) as HTMLInputElement };
  }

  it('keeps only digits in the code field, at most six', async () => {
    const { user, field } = await codeEntry();
    await user.type(field, '1a2 b3-4x5 6 7 8');
    expect(field.value).toBe('123456');
    await user.clear(field);
    await user.click(field);
    await user.paste(' 98 76 ');
    expect(field.value).toBe('9876');
  });

  it('sends no code shorter than four digits and says when a code is wrong', async () => {
    service.route('POST /v1/auth/verify-email/complete', () => ({
      status: 400,
      json: { code: 'invalid_code' },
    }));
    const { user, field } = await codeEntry();
    await user.type(field, '123');
    await user.click(screen.getByRole('button', { name: 'Подтвердить' }));
    expect(service.callsTo('POST /v1/auth/verify-email/complete')).toHaveLength(0);
    await user.type(field, '4');
    await user.click(screen.getByRole('button', { name: 'Подтвердить' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Неверный код');
    expect(service.callsTo('POST /v1/auth/verify-email/complete')).toHaveLength(1);
    expect(screen.getByText('Подтвердите почту')).toBeTruthy();
  });

  it.each<[string, string]>([
    ['a1b2c3d4e5f6g7', '123456'],
    ['  12 34 ', '1234'],
    ['٣٤٥', ''],
    ['', ''],
  ])('codeDigits(%j) is %j', (typed, kept) => {
    expect(codeDigits(typed)).toBe(kept);
  });
});

describe('account buttons', () => {
  it('signs out at once', async () => {
    const user = renderSection();
    await user.click(screen.getByRole('button', { name: 'Выйти из аккаунта' }));
    expect(useSessionStore.getState().status).toBe('anon');
    expect(service.callsTo('POST /v1/auth/logout')).toHaveLength(1);
  });

  it('asks before deleting, can be cancelled, and deletes on "Да, удалить"', async () => {
    const user = renderSection();
    await user.click(screen.getByRole('button', { name: 'Удалить аккаунт' }));
    expect(screen.getByText('Точно удалить?')).toBeTruthy();
    expect(service.calls).toHaveLength(0);
    await user.click(screen.getByRole('button', { name: 'Отмена' }));
    expect(screen.queryByText('Точно удалить?')).toBeNull();

    await user.click(screen.getByRole('button', { name: 'Удалить аккаунт' }));
    await user.click(screen.getByRole('button', { name: 'Да, удалить' }));
    expect(service.callsTo('POST /v1/auth/delete-account')).toHaveLength(1);
    expect(service.shell.argsOf('clear_audio')).toHaveLength(1);
    expect(useSessionStore.getState().status).toBe('anon');
  });
});

describe('layout', () => {
  it('draws extra rows after "Почта" like it, and puts extra content between the card and the buttons', () => {
    useSessionStore.setState({ user: VERIFIED });
    render(
      <AccountSection
        rows={[
          { label: 'Google', value: 'anna@gmail.com' },
          { label: 'Обновлено', value: '—' },
        ]}
      >
        <p className="extra">links</p>
      </AccountSection>,
    );
    const rows = [...document.querySelectorAll('.account-card .account-row')].map((row) => [
      row.querySelector('.account-row__label')!.textContent,
      row.querySelector('.account-row__value')!.textContent,
    ]);
    expect(rows).toStrictEqual([
      ['Почта', 'anna@example.com✓ подтв.'],
      ['Google', 'anna@gmail.com'],
      ['Обновлено', '—'],
    ]);
    const pieces = [...document.querySelector('.account')!.children].map((c) => c.className);
    expect(pieces).toStrictEqual(['account-card', 'extra', 'account-actions']);
  });
});
