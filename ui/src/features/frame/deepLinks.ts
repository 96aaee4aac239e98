// Every vocadra:// address that reaches the page, whichever way it came, goes through one
// dispatcher so that a sign-in return started in the browser behaves the same whether the program
// was launched by the link or was already running.
import { isShell } from '../../shared/bridge';
import { getCurrent, onDeepLink } from '../../shared/deepLink';

export interface AuthReturn {
  state: string;
  token: string;
  refresh: string;
}

export interface IntegrationReturn {
  state: string;
  link: string;
}

export interface DeepLinkHandlers {
  /** vocadra://auth — the browser sign-in came back. */
  auth(params: AuthReturn): void;
  /** vocadra://asana-connected */
  asana(params: IntegrationReturn): void;
  /** vocadra://google-drive-connected */
  googleDrive(params: IntegrationReturn): void;
}

/**
 * The host of a vocadra: address. Older Chromium builds (the shell's among them) parse addresses of
 * schemes they do not know with an opaque path, leaving `host` empty and "//auth" in `pathname`.
 */
export function deepLinkHost(url: Pick<URL, 'host' | 'pathname'>): string {
  if (url.host) return url.host;
  return url.pathname.startsWith('//') ? (url.pathname.slice(2).split('/')[0] ?? '') : '';
}

/** Routes one address by its host; anything unparsable, foreign or unknown is dropped. */
export function dispatchDeepLink(address: string, handlers: DeepLinkHandlers): void {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return;
  }
  if (url.protocol !== 'vocadra:') return;
  // A missing value is passed on as empty text; the handlers decide what an incomplete return means.
  const value = (name: string) => url.searchParams.get(name) ?? '';
  switch (deepLinkHost(url)) {
    case 'auth':
      handlers.auth({ state: value('state'), token: value('token'), refresh: value('refresh') });
      break;
    case 'asana-connected':
      handlers.asana({ state: value('state'), link: value('link') });
      break;
    case 'google-drive-connected':
      handlers.googleDrive({ state: value('state'), link: value('link') });
      break;
  }
}

// The start-up addresses are handed out by the shell for the whole run, so they are asked for once
// per page life; a remount of the root view must not sign in twice with the same link. They go to
// whichever handlers are installed when the answer arrives (held back while none are).
let startAddressesRead = false;
let installed: DeepLinkHandlers | null = null;
let heldBack: string[] = [];

function deliverStartAddress(address: string): void {
  if (installed) dispatchDeepLink(address, installed);
  else heldBack.push(address);
}

/**
 * Feeds every deep link to the handlers until the returned function is called. The sources are the
 * addresses the program was started with and "deep-link-received" for those arriving while it runs
 * (a second launch hands its arguments over that way). This desktop has no separate shell-level
 * link notice besides that event, so there is no third subscription to make.
 */
export function installDeepLinks(handlers: DeepLinkHandlers): () => void {
  if (!isShell()) return () => undefined;
  installed = handlers;
  const waiting = heldBack;
  heldBack = [];
  for (const address of waiting) dispatchDeepLink(address, handlers);
  if (!startAddressesRead) {
    startAddressesRead = true;
    getCurrent().then(
      (addresses) => {
        if (Array.isArray(addresses)) for (const address of addresses) deliverStartAddress(address);
      },
      // The event below still works, so a broken start-up read only costs the launch link.
      (error: unknown) => console.error('deep links at start-up could not be read', error),
    );
  }
  const stop = onDeepLink((address) => dispatchDeepLink(address, handlers));
  return () => {
    if (installed === handlers) installed = null;
    stop();
  };
}

/** For tests: a fresh page life. */
export function resetDeepLinksForTest(): void {
  startAddressesRead = false;
  installed = null;
  heldBack = [];
}
