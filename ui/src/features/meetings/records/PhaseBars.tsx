// The session controller's later phases at the bottom of the meeting sections: the send countdown,
// the upload and the processing, and a failure with its retry.
import { CloseIcon } from '../../../shared/ui/icons';
import { useMeetingSessionStore } from '../session/sessionStore';
import { clockTime } from '../../../shared/russianDates';

/** " · готово ~HH:MM" when the estimate reads as a time and has not passed by more than a minute. */
export function readyHint(estimatedReadyAt: string | null | undefined, now = Date.now()): string {
  const at = typeof estimatedReadyAt === 'string' ? Date.parse(estimatedReadyAt) : NaN;
  if (Number.isNaN(at) || at < now - 60_000) return '';
  return ` · готово ~${clockTime(new Date(at))}`;
}

function ProgressBar({ percent }: { percent: number }) {
  const value = Math.min(100, Math.max(0, Number.isFinite(percent) ? percent : 0));
  return (
    <span
      className="phase-bar__progress"
      role="progressbar"
      aria-valuenow={value}
      aria-valuemin={0}
      aria-valuemax={100}
    >
      <span className="phase-bar__fill" style={{ width: `${value}%` }} />
    </span>
  );
}

const report = (error: unknown) => console.error('the meeting phase action failed', error);

export function PhaseBars() {
  const phase = useMeetingSessionStore((s) => s.phase);
  const session = useMeetingSessionStore.getState;

  switch (phase.kind) {
    case 'countdown':
      return (
        <div className="phase-bar phase-bar--countdown" role="status">
          <span>Отправка на расшифровку через {phase.secondsLeft} с…</span>
          <button type="button" className="button button--primary" onClick={() => session().sendNow()}>
            Отправить
          </button>
          <button type="button" className="button button--ghost" onClick={() => session().cancelSend()}>
            Отмена
          </button>
        </div>
      );
    case 'uploading':
    case 'processing':
      return (
        <div className="phase-bar phase-bar--floating" role="status">
          <span className="spinner phase-bar__spinner" aria-hidden="true" />
          <span>
            {phase.kind === 'uploading'
              ? 'Загрузка записи…'
              : `Обработка…${readyHint(phase.estimatedReadyAt)}`}
          </span>
          <ProgressBar percent={phase.progress} />
        </div>
      );
    case 'error':
      return (
        <div className="phase-bar phase-bar--floating phase-bar--error" role="alert">
          <span>
            <strong className="phase-bar__error-word">Ошибка:</strong> {phase.message}
          </span>
          {phase.retry && (
            <button
              type="button"
              className="button button--secondary"
              onClick={() => void session().retryUpload().catch(report)}
            >
              Повторить
            </button>
          )}
          <button
            type="button"
            className="icon-button"
            title="Закрыть"
            aria-label="Закрыть"
            onClick={() => session().dismissError()}
          >
            <CloseIcon size={15} />
          </button>
        </div>
      );
    default:
      return null;
  }
}
