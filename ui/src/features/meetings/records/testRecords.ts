// Small builders for the records' tests: list items and details. Their service is the shared
// signed-in one (installSignedInService).
import type { MeetingDetail, MeetingListItem } from '../types';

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
