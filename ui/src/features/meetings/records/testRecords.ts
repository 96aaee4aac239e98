// What the records' tests share: a fake service whose shell also keeps app-data files in memory, and
// small builders for list items and details.
import {
  installTestService,
  type TestService,
  type TestServiceOptions,
} from '../../../shared/api/testService';
import { loadTokens } from '../../../shared/api/tokens';
import type { MeetingDetail, MeetingListItem } from '../types';

export interface RecordsService extends TestService {
  /** The app-data files as the backend holds them: path → key → value. */
  files: Map<string, Map<string, unknown>>;
}

/** A signed-in fake service whose shell answers the app-data store commands from memory. */
export async function installRecordsService(options: TestServiceOptions = {}): Promise<RecordsService> {
  const files = new Map<string, Map<string, unknown>>();
  const file = (path: string) => {
    if (!files.has(path)) files.set(path, new Map());
    return files.get(path)!;
  };
  type Args = { path: string; key: string; value: unknown };
  const service = installTestService({
    storedTokens: JSON.stringify({ accessToken: 'access', refreshToken: 'refresh' }),
    ...options,
    commands: {
      'shell:store.load': ({ path }: Args) => {
        file(path);
        return null;
      },
      'shell:store.get': ({ path, key }: Args) =>
        file(path).has(key) ? { exists: true, value: file(path).get(key) } : { exists: false, value: null },
      'shell:store.set': ({ path, key, value }: Args) => {
        file(path).set(key, value);
        return null;
      },
      'shell:store.delete': ({ path, key }: Args) => file(path).delete(key),
      'shell:store.save': () => null,
      ...options.commands,
    },
  });
  await loadTokens();
  return Object.assign(service, { files });
}

export function listItem(id: string, extra: Partial<MeetingListItem> = {}): MeetingListItem {
  return {
    id,
    source: 'CALL',
    status: 'DONE',
    title: `Встреча ${id}`,
    createdAt: new Date().toISOString(),
    durationSeconds: 65,
    detectedSpeakers: 2,
    language: 'ru',
    ...extra,
  };
}

export function detail(id: string, extra: Partial<MeetingDetail> = {}): MeetingDetail {
  return {
    id,
    source: 'CALL',
    status: 'DONE',
    title: `Встреча ${id}`,
    summary: { text: 'Итог', keyPoints: [], tasks: [] },
    transcript: {
      speakers: [
        { id: 'u', channelHint: 'user' },
        { id: 's', channelHint: 'system' },
      ],
      segments: [
        { speakerId: 'u', text: 'Привет', startSeconds: 0 },
        { speakerId: 's', text: 'Здравствуйте', startSeconds: 3 },
      ],
    },
    ...extra,
  };
}
