// The main window's own notices: strips across the top of the main area, above its sections, where
// they cover nothing; over the screens without that area (sign-in, first run) they float at the bottom.
import { useInAppNotices } from '../inAppNotices';
import { CloseIcon } from './icons';
import './inAppNotices.css';

export function InAppNotices({ floating = false }: { floating?: boolean }) {
  const notices = useInAppNotices((s) => s.notices);
  const dismiss = useInAppNotices((s) => s.dismiss);
  if (notices.length === 0) return null;
  return (
    <div className={`in-app-notices${floating ? ' in-app-notices--floating' : ''}`} aria-live="polite">
      {notices.map((notice) => (
        <div key={notice.id} className="in-app-notice" role="status">
          <div className="in-app-notice__text">
            <div className="in-app-notice__title">{notice.title}</div>
            {notice.body !== '' && <div className="in-app-notice__body">{notice.body}</div>}
          </div>
          <button
            type="button"
            className="in-app-notice__close"
            aria-label="Закрыть"
            onClick={() => dismiss(notice.id)}
          >
            <CloseIcon />
          </button>
        </div>
      ))}
    </div>
  );
}
