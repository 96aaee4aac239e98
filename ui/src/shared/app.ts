// Identity of the running program as the shell reports it. Pages ask instead of baking values in at
// build time, because the page bundle and the shell binary are versioned and packaged separately.
import { invoke } from './bridge';

export interface AppInfo {
  name: string;
  version: string;
  identifier: string;
  shellVersion: string;
  apiOrigin: string;
  siteOrigin: string;
  /** The program's files belong to the system's package manager, which brings its updates. */
  packageManaged: boolean;
}

export interface ServiceOrigins {
  apiOrigin: string;
  siteOrigin: string;
}

export function appInfo(): Promise<AppInfo> {
  return invoke<AppInfo>('shell:app.info', {});
}

export async function getName(): Promise<string> {
  return (await appInfo()).name;
}

export async function getVersion(): Promise<string> {
  return (await appInfo()).version;
}

export async function getIdentifier(): Promise<string> {
  return (await appInfo()).identifier;
}

/** Where the service lives; development builds point these elsewhere, so never hard-code them. */
export async function getServiceOrigins(): Promise<ServiceOrigins> {
  const { apiOrigin, siteOrigin } = await appInfo();
  return { apiOrigin, siteOrigin };
}
