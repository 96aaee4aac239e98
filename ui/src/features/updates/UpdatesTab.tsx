import { useEffect, useState } from 'react';
import { clockTime } from '../../shared/russianDates';
import { fetchReleases, formatReleaseDate, type Release } from './releases';
import { PACKAGE_MANAGED_TEXT, useUpdateStore } from './updateStore';
import './updates.css';

/** The releases the service lists, asked for once per opening; a failure leaves the list empty. */
function useReleases(): Release[] {
  const [releases, setReleases] = useState<Release[]>([]);
  useEffect(() => {
    let current = true;
    fetchReleases().then(
      (list) => {
        if (current) setReleases(list);
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, []);
  return releases;
}

function CheckControls() {
  const phase = useUpdateStore((s) => s.phase);
  const newVersion = useUpdateStore((s) => s.newVersion);
  const packageManaged = useUpdateStore((s) => s.packageManaged);
  const { check, install, dismiss } = useUpdateStore.getState();

  if (packageManaged) return <div className="updates-card__managed">{PACKAGE_MANAGED_TEXT}</div>;

  // An offered update replaces the check button: checking again could only find the same one.
  if (phase === 'available') {
    return (
      <div className="updates-card__actions">
        <button type="button" className="button button--ghost" onClick={dismiss}>
          Позже
        </button>
        <button type="button" className="button button--primary" onClick={() => void install()}>
          Обновить до {newVersion}
        </button>
      </div>
    );
  }
  const busy = phase === 'checking' || phase === 'downloading';
  return (
    <div className="updates-card__actions">
      <button
        type="button"
        className="button button--secondary"
        disabled={busy}
        onClick={() => void check(false)}
      >
        {phase === 'checking'
          ? 'Проверяем…'
          : phase === 'downloading'
            ? 'Устанавливаем…'
            : 'Проверить обновления'}
      </button>
    </div>
  );
}

function PhaseLine() {
  const phase = useUpdateStore((s) => s.phase);
  const progress = useUpdateStore((s) => s.progress);
  const error = useUpdateStore((s) => s.error);

  switch (phase) {
    case 'downloading':
      return (
        <div className="updates-card__status">
          <div className="updates-progress__text">Загрузка обновления… {progress}%</div>
          <div
            className="updates-progress"
            role="progressbar"
            aria-label="Загрузка обновления"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={progress}
          >
            <div className="updates-progress__fill" style={{ width: `${progress}%` }} />
          </div>
        </div>
      );
    case 'uptodate':
      return <div className="updates-card__status updates-ok">У вас актуальная версия</div>;
    case 'error':
      return (
        <div className="updates-card__status updates-failed" role="alert">
          Не удалось проверить обновления{error ? `: ${error}` : ''}
        </div>
      );
    default:
      return null;
  }
}

function ReleaseCard({ release }: { release: Release }) {
  const date = formatReleaseDate(release.publishedAt);
  return (
    <article className="release">
      <header className="release__head">
        <span className="release__version">v{release.version}</span>
        {date && <span className="release__date">{date}</span>}
      </header>
      {release.changelogMd && <p className="release__notes">{release.changelogMd}</p>}
    </article>
  );
}

/** The "Обновления" tab: the running version, the update controls and what changed lately. */
export function UpdatesTab() {
  const currentVersion = useUpdateStore((s) => s.currentVersion);
  const lastCheckedAt = useUpdateStore((s) => s.lastCheckedAt);
  const releases = useReleases();

  useEffect(() => {
    void useUpdateStore.getState().loadVersion();
  }, []);

  return (
    <div className="updates">
      <section className="updates-card">
        <div className="updates-card__row">
          <div className="updates-card__text">
            <div className="updates-card__label">Текущая версия</div>
            <div className="updates-card__version">
              v{currentVersion}
              {lastCheckedAt !== null && (
                <>
                  {' · '}
                  <span className="updates-card__checked">проверено в {clockTime(lastCheckedAt)}</span>
                </>
              )}
            </div>
          </div>
          <CheckControls />
        </div>
        <PhaseLine />
      </section>
      {releases.length > 0 && (
        <>
          <h3 className="updates__caption">Что менялось</h3>
          {releases.map((release) => (
            <ReleaseCard key={`${release.version}-${release.publishedAt}`} release={release} />
          ))}
        </>
      )}
    </div>
  );
}
