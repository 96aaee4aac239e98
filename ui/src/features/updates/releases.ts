// The service's public release notes, and the way dates and times are written next to them.
import { apiRequest } from '../../shared/api/apiRequest';
import { textPlatform } from '../../shared/platformText';
import { MONTHS_GENITIVE } from '../../shared/russianDates';

export interface Release {
  version: string;
  buildNumber?: number;
  /** ISO timestamp. */
  publishedAt: string;
  /** Release notes as plain text in lightweight markup. */
  changelogMd: string;
}

/** The notes of this build's own platform: Windows releases are published under "win". */
const platform = () => (textPlatform() === 'windows' ? 'win' : 'linux');
export const RELEASE_LIST_LIMIT = 10;

// The answer is shown as text, so anything that is not a release with a version is left out rather
// than drawn half-empty; missing texts become empty ones.
function asRelease(value: unknown): Release | null {
  if (typeof value !== 'object' || value === null) return null;
  const r = value as Record<string, unknown>;
  if (typeof r.version !== 'string' || r.version === '') return null;
  return {
    version: r.version,
    buildNumber: typeof r.buildNumber === 'number' ? r.buildNumber : undefined,
    publishedAt: typeof r.publishedAt === 'string' ? r.publishedAt : '',
    changelogMd: typeof r.changelogMd === 'string' ? r.changelogMd : '',
  };
}

/** The newest releases first. Release data is public: no session is sent. */
export async function fetchReleases(limit = RELEASE_LIST_LIMIT): Promise<Release[]> {
  const query = new URLSearchParams({ platform: platform(), limit: String(limit) });
  const answer = await apiRequest<{ releases?: unknown }>(`/v1/releases?${query}`, { auth: false });
  const list = Array.isArray(answer?.releases) ? answer.releases : [];
  return list.map(asRelease).filter((r): r is Release => r !== null);
}

/** The newest release, or null when the answer holds none. */
export async function fetchLatestRelease(): Promise<Release | null> {
  const query = new URLSearchParams({ platform: platform() });
  return asRelease(await apiRequest<unknown>(`/v1/releases/latest?${query}`, { auth: false }));
}

/** "5 марта 2025" in local time; null for text that is not a date. */
export function formatReleaseDate(iso: string): string | null {
  if (iso === '') return null;
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return null;
  return `${date.getDate()} ${MONTHS_GENITIVE[date.getMonth()]} ${date.getFullYear()}`;
}
