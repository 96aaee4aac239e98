// Where the service and its web site live. Inside the desktop shell the build settings come from the
// shell, because the page bundle is built once and the shell binary carries the per-build origins.
// Outside it (a browser during UI work) Vite's environment decides.
import { getServiceOrigins } from '../app';
import { isShell } from '../bridge';

export interface ServiceBases {
  /** Scheme and host of the API, no trailing slash; request paths start with `/v1/`. */
  apiBase: string;
  /** Scheme and host of the public web site, no trailing slash. */
  siteBase: string;
}

const DEV_ORIGIN = 'http://127.0.0.1:8787';

// Only a successful answer is kept: a shell that could not answer once should be asked again.
let fromShell: Promise<ServiceBases> | null = null;

function withoutTrailingSlash(origin: string): string {
  return origin.replace(/\/+$/, '');
}

function fromEnv(): ServiceBases {
  const env = import.meta.env as Record<string, string | undefined>;
  return {
    apiBase: withoutTrailingSlash(env.VITE_API_ORIGIN || DEV_ORIGIN),
    siteBase: withoutTrailingSlash(env.VITE_SITE_ORIGIN || DEV_ORIGIN),
  };
}

export function serviceBases(): Promise<ServiceBases> {
  if (!isShell()) return Promise.resolve(fromEnv());
  if (!fromShell) {
    const pending = getServiceOrigins().then(({ apiOrigin, siteOrigin }) => ({
      apiBase: withoutTrailingSlash(apiOrigin),
      siteBase: withoutTrailingSlash(siteOrigin),
    }));
    fromShell = pending;
    pending.catch(() => {
      if (fromShell === pending) fromShell = null;
    });
  }
  return fromShell;
}

export async function apiBase(): Promise<string> {
  return (await serviceBases()).apiBase;
}

export async function siteBase(): Promise<string> {
  return (await serviceBases()).siteBase;
}
