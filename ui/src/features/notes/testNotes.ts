// What the notes tests share: a signed-in fake service whose shell keeps the app-data files in
// memory and answers the notification commands, and small builders for notes.
import {
  installSignedInService,
  type SignedInService,
  type TestServiceOptions,
} from '../../shared/api/testService';
import type { MeetingDetail, MeetingListItem } from '../meetings';

export interface NotesService extends SignedInService {
  /** The notifications shown, in order. */
  notifications: { title: string; body?: string }[];
  /** The answer to the permission question and to the request for it. */
  permission: { granted: boolean; grantOnRequest: boolean };
}

export async function installNotesService(options: TestServiceOptions = {}): Promise<NotesService> {
  const notifications: { title: string; body?: string }[] = [];
  const permission = { granted: true, grantOnRequest: true };
  const service = await installSignedInService({
    ...options,
    commands: {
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
  return Object.assign(service, { notifications, permission });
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
