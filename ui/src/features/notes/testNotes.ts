// What the notes tests share: a signed-in fake service whose shell keeps the app-data files in
// memory and answers the notification commands, and small builders for notes.
import { installTestService, type TestService, type TestServiceOptions } from '../../shared/api/testService';
import { loadTokens } from '../../shared/api/tokens';
import type { MeetingDetail, MeetingListItem } from '../meetings';

export interface NotesService extends TestService {
  /** The app-data files as the backend holds them in memory: path → key → value. */
  files: Map<string, Map<string, unknown>>;
  /** What each file looked like at its last save. */
  saved: Map<string, Record<string, unknown>>;
  /** The notifications shown, in order. */
  notifications: { title: string; body?: string }[];
  /** The answer to the permission question and to the request for it. */
  permission: { granted: boolean; grantOnRequest: boolean };
}

export async function installNotesService(options: TestServiceOptions = {}): Promise<NotesService> {
  const files = new Map<string, Map<string, unknown>>();
  const saved = new Map<string, Record<string, unknown>>();
  const notifications: { title: string; body?: string }[] = [];
  const permission = { granted: true, grantOnRequest: true };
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
      'shell:store.entries': ({ path }: Args) => [...file(path).entries()],
      'shell:store.save': ({ path }: Args) => {
        saved.set(path, Object.fromEntries(file(path)));
        return null;
      },
      'shell:notification.permission': () => (permission.granted ? 'granted' : 'denied'),
      'shell:notification.request_permission': () => {
        if (permission.grantOnRequest) permission.granted = true;
        return permission.granted ? 'granted' : 'denied';
      },
      'shell:notification.show': ({ title, body }: { title: string; body?: string }) => {
        notifications.push({ title, body });
        return null;
      },
      ...options.commands,
    },
  });
  await loadTokens();
  return Object.assign(service, { files, saved, notifications, permission });
}

export function note(id: string, extra: Partial<MeetingListItem> = {}): MeetingListItem {
  return {
    id,
    source: 'VOICE_NOTE',
    status: 'DONE',
    title: `Заметка ${id}`,
    createdAt: '2025-03-05T07:15:00.000Z',
    durationSeconds: 20,
    detectedSpeakers: 1,
    language: 'ru',
    ...extra,
  };
}

export function noteDetail(id: string, extra: Partial<MeetingDetail> = {}): MeetingDetail {
  return {
    id,
    source: 'VOICE_NOTE',
    status: 'DONE',
    title: `Заметка ${id}`,
    createdAt: '2025-03-05T07:15:00.000Z',
    summary: { text: 'Главное\nвторая строка', keyPoints: ['Первая мысль', 'Вторая мысль'] },
    verboseText: '# Итог\nОбычный **жирный** и *курсив*\n- пункт один\n- пункт два',
    transcript: {
      speakers: [{ id: 'u', channelHint: 'user' }],
      segments: [
        { speakerId: 'u', text: 'Первая фраза', startSeconds: 0 },
        { speakerId: 'u', text: 'Вторая фраза', startSeconds: 4 },
      ],
    },
    ...extra,
  };
}
