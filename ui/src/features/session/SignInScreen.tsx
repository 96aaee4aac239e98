import { useState, type FormEvent } from 'react';
import { messageOf } from '../../shared/api/apiError';
import { platformText } from '../../shared/platformText';
import { AppMark } from '../../shared/ui/AppMark';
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
          <GoogleIcon />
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

function GoogleIcon() {
  return (
    <svg className="signin__google-icon" width="18" height="18" viewBox="0 0 48 48" aria-hidden="true">
      <path
        fill="#FFC107"
        d="M43.6 20.1H42V20H24v8h11.3C33.7 32.7 29.2 36 24 36c-6.6 0-12-5.4-12-12s5.4-12 12-12c3.1 0 5.8 1.2 7.9 3.1l5.7-5.7C34 6.1 29.3 4 24 4 12.9 4 4 12.9 4 24s8.9 20 20 20 20-8.9 20-20c0-1.3-.1-2.6-.4-3.9z"
      />
      <path
        fill="#FF3D00"
        d="M6.3 14.7l6.6 4.8C14.7 15.1 19 12 24 12c3.1 0 5.8 1.2 7.9 3.1l5.7-5.7C34 6.1 29.3 4 24 4 16.3 4 9.7 8.3 6.3 14.7z"
      />
      <path
        fill="#4CAF50"
        d="M24 44c5.2 0 9.9-2 13.4-5.2l-6.2-5.2C29.2 35.1 26.7 36 24 36c-5.2 0-9.6-3.3-11.3-7.9l-6.5 5C9.5 39.6 16.2 44 24 44z"
      />
      <path
        fill="#1976D2"
        d="M43.6 20.1H42V20H24v8h11.3c-.8 2.2-2.2 4.2-4.1 5.6l6.2 5.2C37 39.2 44 34 44 24c0-1.3-.1-2.6-.4-3.9z"
      />
    </svg>
  );
}
