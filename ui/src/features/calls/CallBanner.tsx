// The strip across the top of the main area while a call is detected and the offer is not put off.
// It wears the update banner's look (that banner's classes; the main page always loads both).
import { CloseIcon } from '../../shared/ui/icons';
import { useNavigationStore } from '../frame';
import { ProfileChooser } from '../integrations';
import { recordDetectedCall, useCallDetectorStore } from './detector';
import './calls.css';

export function callBannerText(app: string | null): string {
  const lead = app ? `Похоже, идёт созвон (${app}).` : 'Похоже, идёт созвон.';
  return `${lead} Записать, чтобы не упустить важные мысли?`;
}

function record(): void {
  useNavigationStore.getState().showSection('meetings');
  recordDetectedCall();
}

/** Draws nothing unless a call is detected, so the frame may always be given it. */
export function CallBanner() {
  const detected = useCallDetectorStore((s) => s.detected);
  const app = useCallDetectorStore((s) => s.app);
  if (!detected) return null;
  return (
    <div className="update-banner call-banner" role="status">
      <span className="update-banner__dot" aria-hidden="true" />
      <span className="update-banner__text">{callBannerText(app)}</span>
      <ProfileChooser maxWidth={150} />
      <button type="button" className="button button--primary" onClick={record}>
        Записать созвон
      </button>
      <button
        type="button"
        className="icon-button"
        title="Скрыть"
        aria-label="Скрыть"
        onClick={() => useCallDetectorStore.getState().snooze()}
      >
        <CloseIcon size={16} />
      </button>
    </div>
  );
}
