import { useEffect, useRef, useState, type ReactNode } from 'react';
import { getVersion } from '../shared/app';
import { CallBanner, useCallDetectorStore } from '../features/calls';
import { closeAsanaSend, closeChat } from '../features/chat';
import { RecoveryBanner, useRecoveryStore } from '../features/meetings';
import { FirstRunGuide, Frame, installDeepLinks, useNavigationStore } from '../features/frame';
import { integrationLinkReturns } from '../features/integrations';
import { SignInScreen, startSignedInWork, useSessionStore } from '../features/session';
import { useSettingsStore } from '../features/settings';
import { UpdateBanner, useUpdateBannerShown } from '../features/updates';
import { useInAppNotices } from '../shared/inAppNotices';
import { installTraylessNotice } from '../shared/trayless';
import { InAppNotices } from '../shared/ui/InAppNotices';

/** The shell's version of the program; null until it answered (and outside the shell). */
function useAppVersion(): string | null {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let current = true;
    getVersion().then(
      (v) => {
        if (!current) return;
        setVersion(v);
        document.title = `Vocadra ${v}`;
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, []);
  return version;
}

/**
 * At most one banner over the frame: a detected call goes before a recording left behind, and that
 * before an offered update.
 */
function useBanner(): ReactNode {
  const callDetected = useCallDetectorStore((s) => s.detected);
  const recovered = useRecoveryStore((s) => s.journal !== null);
  const updateBanner = useUpdateBannerShown();
  if (callDetected) return <CallBanner />;
  if (recovered) return <RecoveryBanner />;
  return updateBanner ? <UpdateBanner /> : null;
}

export function App() {
  const status = useSessionStore((s) => s.status);
  const hasOnboarded = useSettingsStore((s) => s.hasOnboarded);
  const version = useAppVersion();
  const banner = useBanner();
  const noticesShown = useInAppNotices((s) => s.notices.length > 0);

  // Once per page life, even when a development remount runs effects twice.
  const bootstrapped = useRef(false);
  useEffect(() => {
    if (bootstrapped.current) return;
    bootstrapped.current = true;
    void useSessionStore.getState().bootstrap();
  }, []);

  useEffect(
    () =>
      installDeepLinks({
        auth: (params) => void useSessionStore.getState().completeOAuth(params),
        ...integrationLinkReturns,
      }),
    [],
  );

  useEffect(() => installTraylessNotice(), []);

  useEffect(() => (status === 'authed' ? startSignedInWork() : undefined), [status]);

  // Where the user was in the frame and what they had open there belong to one sign-in: a sign-out
  // is made from the settings dialog, which would otherwise open by itself at the next sign-in.
  useEffect(() => {
    if (status !== 'anon') return;
    useNavigationStore.getState().reset();
    closeChat();
    closeAsanaSend(null);
  }, [status]);

  let screen: ReactNode;
  if (status === 'loading') {
    screen = (
      <div className="page-loading" aria-busy="true">
        <span className="spinner spinner--large" aria-label="Загрузка" />
      </div>
    );
  } else if (status === 'anon') {
    screen = <SignInScreen />;
  } else if (hasOnboarded) {
    const strips =
      noticesShown || banner ? (
        <>
          <InAppNotices />
          {banner}
        </>
      ) : null;
    return <Frame version={version} banner={strips} />;
  } else {
    screen = <FirstRunGuide />;
  }
  return (
    <>
      {screen}
      <InAppNotices floating />
    </>
  );
}
