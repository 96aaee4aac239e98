// The main window's own notices, stacked in its top right corner over whatever screen it shows.
import { useInAppNotices } from '../inAppNotices';
import { CloseIcon } from './icons';
import './inAppNotices.css';

export function InAppNotices() {
  const notices = useInAppNotices((s) => s.notices);
  const dismiss = useInAppNotices((s) => s.dismiss);
  if (notices.length === 0) return null;
  return (
    <div className="in-app-notices" aria-live="polite">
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
