// The lists of recordings per source, as the service pages them, kept moving while the service
// processes them: a poller per source asks for the status of every unfinished item until none is
// left. The sections, the notes and the session controller all read and change the lists here.
import { create } from 'zustand';
import { apiRequest } from '../../../shared/api/apiRequest';
import { messageOf } from '../../../shared/api/apiError';
import type { MeetingListItem, MeetingSource, MeetingStatus, MeetingStatusAnswer } from '../types';
import { deleteContent } from './contentStore';
import { isFinal, isStalled } from './formats';
import { meetingPath } from './recordFetch';

export const PAGE_LIMIT = 30;
export const STATUS_POLL_MS = 4000;
/** loadAll follows at most this many further pages. */
export const MAX_EXTRA_PAGES = 40;

export interface SourceList {
  items: MeetingListItem[];
  loading: boolean;
  /** The next page's cursor; null when the list is complete. */
  cursor: string | null;
}

export interface MeetingListState {
  lists: Record<MeetingSource, SourceList>;
  /** The last failed first-page load, shown by every section until a load succeeds. */
  error: string | null;
  /** The first page, replacing the list. */
  load(source: MeetingSource): Promise<void>;
  /** The next page, appended; nothing without a cursor or while the source is loading. */
  loadMore(source: MeetingSource): Promise<void>;
  /** Every page (at most 1 + 40). */
  loadAll(source: MeetingSource): Promise<void>;
  /** Replaces the item with the same id, or puts it first. */
  upsert(item: MeetingListItem): void;
  /** Takes the record out of the list, off the device and off the service. */
  remove(id: string, source: MeetingSource): Promise<void>;
  /** Changes fields of one item in place; an item not in the list is left alone. */
  patch(source: MeetingSource, id: string, fields: Partial<MeetingListItem>): void;
}

interface ListAnswer {
  meetings?: unknown[];
  nextCursor?: string | null;
}

const SOURCES: readonly MeetingSource[] = ['CALL', 'IN_PERSON', 'VOICE_NOTE'];
const emptyList = (): SourceList => ({ items: [], loading: false, cursor: null });
const emptyLists = () =>
  Object.fromEntries(SOURCES.map((s) => [s, emptyList()])) as Record<MeetingSource, SourceList>;

const str = (value: unknown) => (typeof value === 'string' ? value : undefined);
const num = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : null);

/**
 * One item of a list answer (or one the controller hands in) as the list of `source` keeps it;
 * `meetingId` stands in for a missing `id`.
 */
export function readItem(raw: unknown, source: MeetingSource): MeetingListItem {
  const r = (typeof raw === 'object' && raw !== null ? raw : {}) as Record<string, unknown>;
  const item: MeetingListItem = {
    id: str(r.id) || str(r.meetingId) || '',
    // Filed under the list it was asked for, so removing it from its card finds it there.
    source,
    status: (str(r.status) ?? 'QUEUED') as MeetingStatus,
    title: str(r.title) ?? null,
    createdAt: str(r.createdAt) ?? '',
    durationSeconds: num(r.durationSeconds),
    detectedSpeakers: num(r.detectedSpeakers),
    language: str(r.language) ?? null,
  };
  const noteDate = str(r.noteDate);
  if (noteDate !== undefined) item.noteDate = noteDate;
  const failureCode = str(r.failureCode) ?? str(r.error);
  if (failureCode !== undefined) item.failureCode = failureCode;
  return item;
}

/** What a status answer changes: only the members it carries with a value. */
function statusFields(answer: MeetingStatusAnswer | undefined): Partial<MeetingListItem> {
  const fields: Partial<MeetingListItem> = {};
  if (!answer) return fields;
  if (typeof answer.status === 'string') fields.status = answer.status;
  if (typeof answer.title === 'string') fields.title = answer.title;
  if (num(answer.durationSeconds) !== null) fields.durationSeconds = answer.durationSeconds;
  if (num(answer.detectedSpeakers) !== null) fields.detectedSpeakers = answer.detectedSpeakers;
  if (typeof answer.error === 'string') fields.failureCode = answer.error;
  return fields;
}

function listPath(source: MeetingSource, cursor: string | null): string {
  const query = new URLSearchParams({ source, limit: String(PAGE_LIMIT) });
  if (cursor) query.set('cursor', cursor);
  return `/v1/meeting?${query}`;
}

async function fetchPage(source: MeetingSource, cursor: string | null) {
  const answer = (await apiRequest<ListAnswer | undefined>(listPath(source, cursor))) ?? {};
  return {
    items: (Array.isArray(answer.meetings) ? answer.meetings : []).map((raw) => readItem(raw, source)),
    cursor: str(answer.nextCursor) || null,
  };
}

// A load started later makes every page request of an earlier one stale: its answer is dropped
// instead of replacing or extending the newer list.
const generation: Record<MeetingSource, number> = { CALL: 0, IN_PERSON: 0, VOICE_NOTE: 0 };
// The sources whose poller runs, each with the token of its run.
const pollers = new Map<MeetingSource, { timer?: ReturnType<typeof setTimeout> }>();

export const useMeetingListStore = create<MeetingListState>()((set, get) => {
  const setList = (source: MeetingSource, change: (list: SourceList) => Partial<SourceList>) =>
    set((state) => ({
      lists: { ...state.lists, [source]: { ...state.lists[source], ...change(state.lists[source]) } },
    }));

  const patch = (source: MeetingSource, id: string, fields: Partial<MeetingListItem>) => {
    if (!get().lists[source].items.some((item) => item.id === id)) return;
    setList(source, ({ items }) => ({
      items: items.map((item) => (item.id === id ? { ...item, ...fields } : item)),
    }));
  };

  async function pollRound(source: MeetingSource, run: { timer?: ReturnType<typeof setTimeout> }) {
    const now = Date.now();
    const pending = get().lists[source].items.filter(
      (item) => item.id !== '' && !isFinal(item.status) && !isStalled(item, now),
    );
    if (pending.length === 0) {
      pollers.delete(source);
      return;
    }
    await Promise.all(
      pending.map(async ({ id }) => {
        try {
          patch(source, id, statusFields(await apiRequest<MeetingStatusAnswer>(`${meetingPath(id)}/status`)));
        } catch (error) {
          // The service no longer knows the record; anything else may pass by the next round.
          if ((error as { code?: unknown } | null)?.code === 'not_found')
            patch(source, id, { status: 'EXPIRED' });
        }
      }),
    );
    if (pollers.get(source) !== run) return;
    run.timer = setTimeout(() => void pollRound(source, run), STATUS_POLL_MS);
  }

  function startPoller(source: MeetingSource) {
    if (pollers.has(source)) return;
    const run = {};
    pollers.set(source, run);
    void pollRound(source, run);
  }

  async function load(source: MeetingSource): Promise<boolean> {
    const mine = ++generation[source];
    setList(source, () => ({ loading: true }));
    set({ error: null });
    try {
      const page = await fetchPage(source, null);
      if (generation[source] !== mine) return false;
      setList(source, () => ({ items: page.items, cursor: page.cursor, loading: false }));
      startPoller(source);
      return true;
    } catch (error) {
      if (generation[source] !== mine) return false;
      setList(source, () => ({ loading: false }));
      set({ error: messageOf(error, 'Не удалось загрузить') });
      return false;
    }
  }

  return {
    lists: emptyLists(),
    error: null,
    async load(source) {
      await load(source);
    },
    async loadMore(source) {
      const { cursor, loading } = get().lists[source];
      if (!cursor || loading) return;
      const mine = generation[source];
      setList(source, () => ({ loading: true }));
      try {
        const page = await fetchPage(source, cursor);
        if (generation[source] !== mine) return;
        setList(source, ({ items }) => ({
          items: [...items, ...page.items],
          cursor: page.cursor,
          loading: false,
        }));
        startPoller(source);
      } catch {
        if (generation[source] === mine) setList(source, () => ({ loading: false }));
      }
    },
    async loadAll(source) {
      if (!(await load(source))) return;
      for (let page = 0; page < MAX_EXTRA_PAGES; page++) {
        const before = get().lists[source].cursor;
        if (!before) return;
        await get().loadMore(source);
        if (get().lists[source].cursor === before) return;
      }
    },
    upsert(raw) {
      const item = readItem(raw, raw.source);
      const { items } = get().lists[item.source];
      setList(item.source, () => ({
        items: items.some((i) => i.id === item.id)
          ? items.map((i) => (i.id === item.id ? item : i))
          : [item, ...items],
      }));
      if (!isFinal(item.status)) startPoller(item.source);
    },
    async remove(id, source) {
      setList(source, ({ items }) => ({ items: items.filter((item) => item.id !== id) }));
      await deleteContent(id);
      // A record the service keeps anyway comes back with the next load; nothing to tell the user now.
      await apiRequest(meetingPath(id), { method: 'DELETE' }).catch(() => undefined);
    },
    patch,
  };
});

/** For tests: empty lists and no poller running. */
export function resetMeetingListForTest(): void {
  for (const run of pollers.values()) clearTimeout(run.timer);
  pollers.clear();
  for (const source of SOURCES) generation[source] += 1;
  useMeetingListStore.setState({ lists: emptyLists(), error: null });
}
