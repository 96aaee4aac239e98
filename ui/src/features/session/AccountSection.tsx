import { useState, type FormEvent, type ReactNode } from 'react';
import { apiRequest } from '../../shared/api/apiRequest';
import { ApiError } from '../../shared/api/apiError';
import { useSessionStore } from './sessionStore';
import './session.css';

const CODE_LENGTH = 6;
const MIN_CODE_LENGTH = 4;

const isVerified = (verifiedAt: unknown) => typeof verifiedAt === 'string' && verifiedAt !== '';

/** Keeps only the digits of what was typed or pasted, at most six of them. */
export function codeDigits(text: string): string {
  return text.replace(/\D/g, '').slice(0, CODE_LENGTH);
}

/** The amber card asking to confirm the e-mail; renders nothing once it is confirmed. */
export function EmailVerificationCard() {
  const user = useSessionStore((s) => s.user);
  const [stage, setStage] = useState<'start' | 'code'>('start');
  const [code, setCode] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');

  if (!user || isVerified(user.emailVerifiedAt)) return null;

  async function sendCode() {
    setBusy(true);
    setError('');
    try {
      await apiRequest('/v1/auth/verify-email/start', { method: 'POST' });
      setStage('code');
    } catch (error) {
      setError(
        error instanceof ApiError && error.code === 'rate_limited'
          ? 'Слишком много попыток. Попробуйте позже'
          : 'Не удалось выслать код',
      );
    } finally {
      setBusy(false);
    }
  }

  async function confirm(event: FormEvent) {
    event.preventDefault();
    const digits = code.trim();
    if (busy || digits.length < MIN_CODE_LENGTH) return;
    setBusy(true);
    setError('');
    try {
      await apiRequest('/v1/auth/verify-email/complete', { method: 'POST', json: { code: digits } });
    } catch {
      setError('Неверный код');
      setBusy(false);
      return;
    }
    // The card goes away by itself once the fresh profile says the address is confirmed.
    await useSessionStore
      .getState()
      .refreshMe()
      .catch(() => undefined);
    setBusy(false);
  }

  return (
    <section className="account-verify" aria-label="Подтвердите почту">
      <h3 className="account-verify__title">
        <span className="account-verify__mark" aria-hidden="true">
          ⚠
        </span>
        Подтвердите почту
      </h3>
      {stage === 'start' ? (
        <button type="button" className="account-button" disabled={busy} onClick={() => void sendCode()}>
          {busy ? 'Отправляем…' : 'Выслать код'}
        </button>
      ) : (
        <form className="account-verify__form" onSubmit={confirm}>
          <input
            className="account-verify__code"
            type="text"
            inputMode="numeric"
            autoComplete="one-time-code"
            aria-label="Код из письма"
            placeholder="6-значный код"
            maxLength={CODE_LENGTH}
            value={code}
            onChange={(e) => setCode(codeDigits(e.target.value))}
          />
          <button type="submit" className="account-button account-button--accent" disabled={busy}>
            Подтвердить
          </button>
        </form>
      )}
      {error && (
        <p className="account-verify__error" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}

/** One label/value line of the account card. */
function AccountRow({ label, value }: AccountRowData) {
  return (
    <div className="account-row">
      <span className="account-row__label">{label}</span>
      <span className="account-row__value">{value}</span>
    </div>
  );
}

/** The "Почта" row of the account card. */
export function EmailRow() {
  const user = useSessionStore((s) => s.user);
  const verified = isVerified(user?.emailVerifiedAt);
  return (
    <AccountRow
      label="Почта"
      value={
        <>
          {user?.email || '—'}
          {user &&
            (verified ? (
              <span className="account-badge account-badge--verified">✓ подтв.</span>
            ) : (
              <span className="account-badge account-badge--unverified">не подтв.</span>
            ))}
        </>
      }
    />
  );
}

/** Sign-out, at once, and deletion behind an inline confirmation. */
export function AccountActions() {
  const [confirming, setConfirming] = useState(false);
  const [deleting, setDeleting] = useState(false);

  async function remove() {
    setDeleting(true);
    await useSessionStore.getState().deleteAccount();
  }

  return (
    <div className="account-actions">
      <button
        type="button"
        className="account-button"
        onClick={() => void useSessionStore.getState().logout()}
      >
        Выйти из аккаунта
      </button>
      {confirming ? (
        <div className="account-confirm" role="group" aria-label="Удаление аккаунта">
          <span className="account-confirm__question">Точно удалить?</span>
          <button
            type="button"
            className="account-button account-button--danger"
            disabled={deleting}
            onClick={() => void remove()}
          >
            Да, удалить
          </button>
          <button
            type="button"
            className="account-button"
            disabled={deleting}
            onClick={() => setConfirming(false)}
          >
            Отмена
          </button>
        </div>
      ) : (
        <button
          type="button"
          className="account-button account-button--danger"
          onClick={() => setConfirming(true)}
        >
          Удалить аккаунт
        </button>
      )}
    </div>
  );
}

export interface AccountRowData {
  label: string;
  value: ReactNode;
}

export interface AccountSectionProps {
  /** More label/value rows for the account card, after "Почта", drawn like it. */
  rows?: readonly AccountRowData[];
  /** Shown between the account card and the account buttons. */
  children?: ReactNode;
}

/** The account pieces of the About tab in their order: verification card, account card, buttons. */
export function AccountSection({ rows, children }: AccountSectionProps) {
  return (
    <div className="account">
      <EmailVerificationCard />
      <div className="account-card">
        <EmailRow />
        {rows?.map((row) => (
          <AccountRow key={row.label} {...row} />
        ))}
      </div>
      {children}
      <AccountActions />
    </div>
  );
}
