import { cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
  API_ORIGIN,
  installTestService,
  SITE_ORIGIN,
  type Reply,
  type TestService,
} from '../../shared/api/testService';
import { deferred, removeTestShell } from '../../shared/testShell';
import { OAUTH_STATE_KEY } from './oauthState';
import { SignInScreen } from './SignInScreen';
import { useSessionStore } from './sessionStore';

const PAIR = { accessToken: 'acc', refreshToken: 'ref' };
const ME: Reply = { json: { user: { email: 'anna@example.com', emailVerifiedAt: null }, preferences: {} } };

let service: TestService;
const initial = useSessionStore.getState();

beforeEach(() => {
  useSessionStore.setState({ ...initial, status: 'anon' }, true);
  localStorage.clear();
  service = installTestService({
    routes: { 'GET /v1/auth/me': () => ME },
    commands: { 'shell:opener.open_url': () => null },
  });
});
afterEach(() => {
  cleanup();
  removeTestShell();
});

function renderScreen() {
  const user = userEvent.setup({ delay: null });
  render(<SignInScreen />);
  const email = screen.getByLabelText('Email');
  const password = screen.getByLabelText('Пароль');
  const fill = async (e: string, p: string) => {
    await user.clear(email);
    await user.clear(password);
    if (e) await user.type(email, e);
    if (p) await user.type(password, p);
  };
  return { user, email, password, fill };
}

describe('form', () => {
  it.each<[string, string, boolean]>([
    ['', 'password1', false],
    ['anna', 'password1', false],
    ['anna@', 'password1', false],
    ['anna@example.com', '', false],
    ['anna@example.com', '1234567', false],
    ['anna@example.com', '12345678', true],
    ['  anna@example.com  ', '12345678', true],
    ['anna.k+notes@mail.example.ru', 'пароль!!', true],
  ])('with e-mail "%s" and password "%s" submit enabled is %s', async (email, password, enabled) => {
    const { fill } = renderScreen();
    await fill(email, password);
    const submit = screen.getByRole('button', { name: 'Войти' });
    expect((submit as HTMLButtonElement).disabled).toBe(!enabled);
  });

  it('does not send an invalid form when Enter is pressed', async () => {
    const { user, fill } = renderScreen();
    await fill('anna@example.com', 'short');
    await user.keyboard('{Enter}');
    expect(service.calls).toHaveLength(0);
  });

  it('signs in with the e-mail trimmed, showing "…" while the request runs', async () => {
    const gate = deferred<Reply>();
    service.route('POST /v1/auth/login', () => gate.promise);
    const { user, fill } = renderScreen();
    await fill('  anna@example.com ', ' pass word ');
    await user.click(screen.getByRole('button', { name: 'Войти' }));
    const busy = await screen.findByRole('button', { name: '…' });
    expect((busy as HTMLButtonElement).disabled).toBe(true);
    expect(service.callsTo('POST /v1/auth/login')[0]!.body).toMatchObject({
      email: 'anna@example.com',
      password: ' pass word ',
    });
    gate.resolve({ json: PAIR });
    await screen.findByRole('button', { name: 'Войти' });
    expect(useSessionStore.getState().status).toBe('authed');
  });

  it.each<[string, Reply, string]>([
    [
      'invalid_credentials',
      { status: 401, json: { code: 'invalid_credentials' } },
      'Неверный email или пароль',
    ],
    ['email_taken', { status: 409, json: { code: 'email_taken' } }, 'Этот email уже зарегистрирован'],
    [
      'use_google_login',
      { status: 409, json: { code: 'use_google_login' } },
      'Этот аккаунт создан через Google — войдите через Google',
    ],
    [
      'user_blocked',
      { status: 403, json: { code: 'user_blocked', message: 'Blocked' } },
      'Аккаунт заблокирован',
    ],
    [
      'rate_limited',
      { status: 429, json: { code: 'rate_limited' } },
      'Слишком много попыток. Попробуйте позже',
    ],
    [
      'invalid_input',
      { status: 400, json: { code: 'invalid_input' } },
      'Проверьте email и пароль (минимум 8 символов)',
    ],
    ['an unknown code', { status: 418, json: { code: 'teapot', message: 'Я чайник' } }, 'Я чайник'],
    ['an HTML error page', { status: 502, text: '<html></html>' }, 'Ошибка сети (502)'],
  ])('shows the error for %s and keeps the form filled', async (_name, reply, text) => {
    service.route('POST /v1/auth/login', () => reply);
    const { user, fill, email } = renderScreen();
    await fill('anna@example.com', 'password1');
    await user.click(screen.getByRole('button', { name: 'Войти' }));
    expect((await screen.findByRole('alert')).textContent).toBe(text);
    expect((email as HTMLInputElement).value).toBe('anna@example.com');
    expect((screen.getByRole('button', { name: 'Войти' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('falls back to "Что-то пошло не так" when the failure has no message', async () => {
    service.route('POST /v1/auth/login', () => Promise.reject('Connection refused'));
    const { user, fill } = renderScreen();
    await fill('anna@example.com', 'password1');
    await user.click(screen.getByRole('button', { name: 'Войти' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Что-то пошло не так');
  });

  it('switches to registration, clears the error box, and registers', async () => {
    service.route('POST /v1/auth/login', () => ({ status: 401, json: { code: 'invalid_credentials' } }));
    service.route('POST /v1/auth/register', () => ({ json: PAIR }));
    const { user, fill } = renderScreen();
    await fill('anna@example.com', 'password1');
    await user.click(screen.getByRole('button', { name: 'Войти' }));
    await screen.findByRole('alert');

    await user.click(screen.getByRole('button', { name: 'Создать' }));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByRole('heading').textContent).toBe('Создайте аккаунт');
    expect(screen.getByText('Уже есть аккаунт?', { exact: false })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Забыли пароль?' })).toBeNull();

    await user.click(screen.getByRole('button', { name: 'Зарегистрироваться' }));
    expect(service.callsTo('POST /v1/auth/register')).toHaveLength(1);
    expect(useSessionStore.getState().status).toBe('authed');

    await user.click(screen.getByRole('button', { name: 'Войти' }));
    expect(screen.getByRole('heading').textContent).toBe('С возвращением');
  });
});

describe('browser sign-in', () => {
  const opened = () => service.shell.argsOf('shell:opener.open_url').map((a) => a.url as string);

  it('shows the browser sign-in error and clears it when Google sign-in starts', async () => {
    useSessionStore.setState({ oauthError: 'Сессия входа устарела — попробуйте войти заново' });
    const { user } = renderScreen();
    expect(screen.getByRole('alert').textContent).toBe('Сессия входа устарела — попробуйте войти заново');
    await user.click(screen.getByRole('button', { name: 'Продолжить с Google' }));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(opened()).toHaveLength(1);
    expect(opened()[0]).toContain(
      `${API_ORIGIN}/v1/auth/google/start?state=${localStorage.getItem(OAUTH_STATE_KEY)}`,
    );
  });

  it('opens the web sign-in page for the e-mail code, and on the reset view for a forgotten password', async () => {
    useSessionStore.setState({ oauthError: 'старая ошибка' });
    const { user } = renderScreen();
    await user.click(screen.getByRole('button', { name: 'Забыли пароль?' }));
    const resetState = localStorage.getItem(OAUTH_STATE_KEY);
    await user.click(screen.getByRole('button', { name: 'Войти по коду из почты (OTP) →' }));
    const otpState = localStorage.getItem(OAUTH_STATE_KEY);
    expect(opened()).toStrictEqual([
      `${SITE_ORIGIN}/auth?source=app&state=${resetState}&view=reset`,
      `${SITE_ORIGIN}/auth?source=app&state=${otpState}`,
    ]);
    expect(useSessionStore.getState().oauthError).toBeNull();
  });
});
