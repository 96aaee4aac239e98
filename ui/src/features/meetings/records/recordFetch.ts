// Fetching a finished record once and keeping it: the service hands out a record's content until it
// is acknowledged and then deletes it, so the acknowledgement goes out only after the device copy
// is safely stored. The record dialog and the session controller (when processing ends) share this.
import { apiRequest } from '../../../shared/api/apiRequest';
import { messageOf } from '../../../shared/api/apiError';
import type { MeetingDetail } from '../types';
import { detailId, readContent, saveContent } from './contentStore';

export const meetingPath = (id: string) => `/v1/meeting/${encodeURIComponent(id)}`;

export const CONTENT_EXPIRED_TEXT =
  'Контент этой записи был доставлен и удалён с сервера, а локальная копия не сохранилась (запись сделана до версии 0.1.5). Новые записи сохраняются на устройстве.';

interface Fetching {
  detail: Promise<MeetingDetail>;
  /** Settles once the copy is stored and acknowledged, or that has failed. */
  kept: Promise<void>;
}

// The dialog and the controller may ask for the same record at the same moment; sharing the one
// request keeps the record from being fetched and acknowledged twice.
const inFlight = new Map<string, Fetching>();

async function keep(id: string, detail: MeetingDetail): Promise<void> {
  if (detail.status !== 'DONE') return;
  // Without a copy on the device an acknowledgement would lose the record for good; unacknowledged,
  // the service keeps it and the next opening tries again.
  await saveContent(detailId(detail) ? detail : { ...detail, id });
  await apiRequest(`${meetingPath(id)}/ack`, { method: 'POST' });
}

function fetchRecord(id: string): Fetching {
  let fetching = inFlight.get(id);
  if (!fetching) {
    const detail = apiRequest<MeetingDetail>(meetingPath(id));
    const kept = detail
      .then((d) => keep(id, d))
      .catch(() => undefined)
      .finally(() => inFlight.delete(id));
    fetching = { detail, kept };
    inFlight.set(id, fetching);
  }
  return fetching;
}

/** Fetches a record that has just finished processing, keeps it and acknowledges it; never rejects. */
export async function finishRecord(id: string): Promise<void> {
  await fetchRecord(id).kept;
}

export type RecordContent = { detail: MeetingDetail } | { error: string; expired: boolean };

/**
 * What the record dialog shows: the device copy when there is one, else the service's record (kept
 * and acknowledged in the background when finished), else the reason it cannot be shown.
 */
export async function loadRecordContent(id: string): Promise<RecordContent> {
  const stored = await readContent(id);
  if (stored) return { detail: stored };
  try {
    return { detail: await fetchRecord(id).detail };
  } catch (error) {
    const expired = (error as { code?: unknown } | null)?.code === 'content_expired';
    return { error: expired ? CONTENT_EXPIRED_TEXT : messageOf(error, 'Не удалось загрузить'), expired };
  }
}
