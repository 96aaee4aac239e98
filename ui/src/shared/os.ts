// The operating system the shell runs on, for the few places a page words or lays things out
// differently per platform (shortcut names, file-manager wording).
import { invoke } from './bridge';

export type OsType = 'linux' | 'windows' | 'macos';

export interface OsInfo {
  type: OsType;
  family: 'unix' | 'windows';
  version: string;
  platform: string;
  arch: string;
  /** BCP 47 tag of the system locale, or null when the system does not say. */
  locale: string | null;
  /** '' on unix-like systems, '.exe' on Windows. */
  exeExtension: string;
  /** The desktop session keys and pastes go through (absent from older shells). */
  desktopSession?: 'windows' | 'x11' | 'wayland';
}

export function osInfo(): Promise<OsInfo> {
  return invoke<OsInfo>('shell:os.info', {});
}

export async function type(): Promise<OsType> {
  return (await osInfo()).type;
}

export async function version(): Promise<string> {
  return (await osInfo()).version;
}

export async function locale(): Promise<string | null> {
  return (await osInfo()).locale;
}
