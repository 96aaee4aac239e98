// Browser sign-in (Google, or the web page for a password reset or an e-mail code) finishes in the
// system browser and comes back as a vocadra://auth link. The pending state ties that link to a
// sign-in this page started, so a link crafted elsewhere cannot plant someone else's session.
import { isShell } from '../../shared/bridge';
import { openUrl } from '../../shared/opener';
import { apiBase, siteBase } from '../../shared/api/config';
import { deviceHash } from '../../shared/api/deviceHash';

export const OAUTH_STATE_KEY = 'vocadra-oauth-state';
export const AUTH_RETURN_LINK = 'vocadra://auth';

/** Makes a fresh state (16 random bytes as lowercase hex) and stores it, replacing any earlier one. */
export function newPendingState(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  const state = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  localStorage.setItem(OAUTH_STATE_KEY, state);
  return state;
}

/** Reads the pending state and removes it, so one state can finish at most one sign-in. */
export function takePendingState(): string | null {
  const state = localStorage.getItem(OAUTH_STATE_KEY);
  localStorage.removeItem(OAUTH_STATE_KEY);
  return state;
}

async function openInBrowser(url: string): Promise<void> {
  if (isShell()) await openUrl(url);
  else window.open(url, '_blank', 'noopener');
}

const query = (params: [string, string][]) =>
  params.map(([name, value]) => `${name}=${encodeURIComponent(value)}`).join('&');

export async function startGoogleSignIn(): Promise<void> {
  const state = newPendingState();
  const hw = await deviceHash();
  const url = `${await apiBase()}/v1/auth/google/start?${query([
    ['state', state],
    ['hw', hw],
    ['next', AUTH_RETURN_LINK],
  ])}`;
  await openInBrowser(url);
}

/** The service's own sign-in page; `view` "reset" opens it on the password reset. */
export async function openWebSignIn(view?: string): Promise<void> {
  const state = newPendingState();
  const params: [string, string][] = [
    ['source', 'app'],
    ['state', state],
  ];
  if (view) params.push(['view', view]);
  await openInBrowser(`${await siteBase()}/auth?${query(params)}`);
}
