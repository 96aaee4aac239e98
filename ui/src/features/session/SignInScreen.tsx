import { useState, type FormEvent } from 'react';
import { messageOf } from '../../shared/api/apiError';
import { platformText } from '../../shared/platformText';
import { AppMark } from '../../shared/ui/AppMark';
import { GoogleLogo } from '../../shared/ui/icons';
import { openWebSignIn, startGoogleSignIn } from './oauthState';
import { useSessionStore } from './sessionStore';
import './session.css';

type Mode = 'login' | 'register';

// This form's wording for the service's sign-in codes; other screens word the same codes their way.
const SIGN_IN_MESSAGES: Record<string, string> = {
  invalid_credentials: 'Неверный email или пароль',
  email_taken: 'Этот email уже зарегистрирован',
  use_google_login: 'Этот аккаунт создан через Google — войдите через Google',
  user_blocked: 'Аккаунт заблокирован',
  rate_limited: 'Слишком много попыток. Попробуйте позже',
  invalid_input: 'Проверьте email и пароль (минимум 8 символов)',
};

export function signInErrorText(error: unknown): string {
  const code = typeof error === 'object' && error !== null ? (error as { code?: unknown }).code : undefined;
  if (typeof code === 'string' && Object.hasOwn(SIGN_IN_MESSAGES, code)) return SIGN_IN_MESSAGES[code]!;
  return messageOf(error, 'Что-то пошло не так');
}

// The rule an <input type="email"> itself applies, so the button agrees with what the field shows.
const EMAIL =
  /^[a-zA-Z0-9.!#$%&'*+/=?^_`{|}~-]+@[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?(?:\.[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)*$/;
const MIN_PASSWORD = 8;

// Opening the browser fails only when the shell refuses; the screen stays as it is.
const report = (what: string) => (error: unknown) => console.error(`${what} failed`, error);

export function SignInScreen() {
  const oauthError = useSessionStore((s) => s.oauthError);
  const [mode, setMode] = useState<Mode>('login');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);

  const login = mode === 'login';
  const canSubmit = EMAIL.test(email.trim()) && password.length >= MIN_PASSWORD;

  async function submit(event: FormEvent) {
    event.preventDefault();
    if (!canSubmit || busy) return;
    setError('');
    setBusy(true);
    const { loginWith, registerWith } = useSessionStore.getState();
    try {
      await (login ? loginWith : registerWith)(email.trim(), password);
    } catch (failure) {
      setError(signInErrorText(failure));
    } finally {
      setBusy(false);
    }
  }

  function switchMode() {
    setMode(login ? 'register' : 'login');
    setError('');
  }

  function google() {
    useSessionStore.getState().clearOauthError();
    startGoogleSignIn().catch(report('Google sign-in'));
  }

  function otp() {
    useSessionStore.getState().clearOauthError();
    openWebSignIn().catch(report('web sign-in'));
  }

  return (
    <main className="signin">
      <div className="signin__column">
        <div className="signin__mark">
          <AppMark size={56} />
        </div>
        <h1 className="signin__title">{login ? 'С возвращением' : 'Создайте аккаунт'}</h1>
        <p className="signin__subtitle">{platformText('signInSubtitle')}</p>

        <form className="signin__form" onSubmit={submit} noValidate>
          <label className="signin__field">
            <span className="signin__label">Email</span>
            <input
              className="signin__input"
              type="email"
              name="email"
              autoComplete="email"
              required
              placeholder="you@example.com"
              value={email}
              onChange={(e) => setEmail(e.target.value)}
            />
          </label>
          <label className="signin__field">
            <span className="signin__label">Пароль</span>
            <input
              className="signin__input"
              type="password"
              name="password"
              autoComplete={login ? 'current-password' : 'new-password'}
              required
              minLength={MIN_PASSWORD}
              placeholder="Минимум 8 символов"
              value={password}
              onChange={(e) => setPassword(e.target.value)}
            />
          </label>
          {login && (
            <button
              type="button"
              className="signin__link signin__forgot"
              onClick={() => void openWebSignIn('reset').catch(report('password reset'))}
            >
              Забыли пароль?
            </button>
          )}
          {error && (
            <div className="signin__error" role="alert">
              {error}
            </div>
          )}
          <button type="submit" className="signin__submit" disabled={!canSubmit || busy}>
            {busy ? '…' : login ? 'Войти' : 'Зарегистрироваться'}
          </button>
        </form>

        {oauthError && (
          <div className="signin__error signin__error--oauth" role="alert">
            {oauthError}
          </div>
        )}

        <button type="button" className="signin__google" onClick={google}>
          <GoogleLogo />
          Продолжить с Google
        </button>
        <button type="button" className="signin__link signin__otp" onClick={otp}>
          Войти по коду из почты (OTP) →
        </button>

        <p className="signin__footer">
          {login ? 'Нет аккаунта?' : 'Уже есть аккаунт?'}{' '}
          <button type="button" className="signin__link" onClick={switchMode}>
            {login ? 'Создать' : 'Войти'}
          </button>
        </p>
      </div>
    </main>
  );
}
