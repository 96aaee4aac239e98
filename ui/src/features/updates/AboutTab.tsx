import { useEffect, useState } from 'react';
import { apiRequest } from '../../shared/api/apiRequest';
import { siteBase } from '../../shared/api/config';
import { appInfo } from '../../shared/app';
import { openExternal } from '../../shared/desktop';
import { exit } from '../../shared/process';
import { useTrayless } from '../../shared/trayless';
import { AppMark } from '../../shared/ui/AppMark';
import type { DriveLink } from '../integrations';
import { AccountSection } from '../session';
import { fetchLatestRelease, formatReleaseDate, type Release } from './releases';
import { PACKAGE_MANAGED_TEXT } from './updateStore';
import './updates.css';

/** Shown in the pill until the shell has said which version runs. */
export const PLACEHOLDER_VERSION = '0.1.0';

interface AboutFacts {
  version: string;
  packageManaged: boolean;
  /** The Google account Drive is linked to; null when it is not linked or nobody could say. */
  googleEmail: string | null;
  latest: Release | null;
}

async function linkedGoogleEmail(): Promise<string | null> {
  const link = await apiRequest<DriveLink | undefined>('/v1/integrations/google-drive');
  return link?.connected === true && typeof link.googleEmail === 'string' && link.googleEmail !== ''
    ? link.googleEmail
    : null;
}

/**
 * The three things the tab shows beyond the session, asked for together when it opens (the first with
 * whether updates come through the package manager). Each one
 * fills in as it arrives; a failure leaves the default, which reads as "not linked" or "—".
 */
function useAboutFacts(): AboutFacts {
  const [facts, setFacts] = useState<AboutFacts>({
    version: PLACEHOLDER_VERSION,
    packageManaged: false,
    googleEmail: null,
    latest: null,
  });
  useEffect(() => {
    let current = true;
    const fill = (patch: Partial<AboutFacts>) => {
      if (current) setFacts((f) => ({ ...f, ...patch }));
    };
    appInfo().then(
      ({ version, packageManaged }) => fill({ version, packageManaged: packageManaged === true }),
      () => undefined,
    );
    linkedGoogleEmail().then(
      (googleEmail) => fill({ googleEmail }),
      () => undefined,
    );
    fetchLatestRelease().then(
      (latest) => fill({ latest }),
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, []);
  return facts;
}

async function openSite(path: string): Promise<void> {
  await openExternal(`${await siteBase()}${path}`);
}

/** "О программе": who we are, the account, and the ways to the web site. */
export function AboutTab() {
  const { version, packageManaged, googleEmail, latest } = useAboutFacts();
  const updated = latest ? formatReleaseDate(latest.publishedAt) : null;
  const trayless = useTrayless((s) => s.trayless);

  return (
    <div className="about">
      <header className="about__hero">
        <div className="about__tile">
          <AppMark size={56} />
        </div>
        <h2 className="about__name">Vocadra</h2>
        <p className="about__tagline">Голос → чистый текст для нейросетей</p>
        <span className="about__version">v{version}</span>
        {packageManaged && <p className="about__updates">{PACKAGE_MANAGED_TEXT}</p>}
      </header>
      <AccountSection
        rows={[
          { label: 'Google', value: googleEmail ?? 'не привязан' },
          { label: 'Обновлено', value: updated ?? '—' },
        ]}
      >
        <div className="about__links">
          <button type="button" className="button button--secondary" onClick={() => void openSite('/')}>
            Сайт
          </button>
          <button type="button" className="button button--secondary" onClick={() => void openSite('/news')}>
            Что нового
          </button>
          {/* The tray's "Выйти", where no tray shows the program. */}
          {trayless && (
            <button type="button" className="button button--secondary" onClick={() => void exit(0)}>
              Завершить работу
            </button>
          )}
        </div>
      </AccountSection>
    </div>
  );
}
