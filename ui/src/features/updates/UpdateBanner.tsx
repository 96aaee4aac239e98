import { CloseIcon } from '../../shared/ui/icons';
import { bannerShown, useUpdateStore } from './updateStore';
import './updates.css';

/**
 * The strip across the top of the main area while an update is offered and not put off, or while it
 * downloads. It draws nothing otherwise, so the frame may always be given it.
 */
export function UpdateBanner() {
  const shown = useUpdateStore(bannerShown);
  const phase = useUpdateStore((s) => s.phase);
  const newVersion = useUpdateStore((s) => s.newVersion);
  const progress = useUpdateStore((s) => s.progress);
  if (!shown) return null;

  if (phase === 'downloading') {
    return (
      <div className="update-banner" role="status">
        <span className="update-banner__text">Загрузка обновления… {progress}%</span>
        <span className="update-banner__bar" aria-hidden="true">
          <span className="update-banner__fill" style={{ width: `${progress}%` }} />
        </span>
      </div>
    );
  }

  const { install, dismiss } = useUpdateStore.getState();
  return (
    <div className="update-banner" role="status">
      <span className="update-banner__dot" aria-hidden="true" />
      <span className="update-banner__text">Доступно обновление{newVersion ? ` v${newVersion}` : ''}.</span>
      <button
        type="button"
        className="button button--primary update-banner__install"
        onClick={() => void install()}
      >
        Обновить
      </button>
      <button type="button" className="icon-button" title="Позже" aria-label="Позже" onClick={dismiss}>
        <CloseIcon size={16} />
      </button>
    </div>
  );
}
