// The device copies of finished records and the speaker names the user gave. The service deletes a
// record's content once it is acknowledged, so from then on these copies are the only ones. Inside
// the shell they live in the app-data files every window shares; in a plain browser (UI work) in
// page storage, one key per record.
import { isShell } from '../../../shared/bridge';
import { AppDataStore } from '../../../shared/store';
import type { MeetingDetail } from '../types';
import type { SpeakerNames } from './transcript';

export const CONTENT_FILE = 'meetings-content.json';
export const SPEAKERS_FILE = 'meeting-speakers.json';
export const contentPageKey = (id: string) => `vocadra-meeting-${id}`;
export const speakersPageKey = (id: string) => `vocadra-speakers-${id}`;

interface KeyValueFile {
  read(id: string): Promise<unknown>;
  write(id: string, value: unknown): Promise<void>;
  remove(id: string): Promise<void>;
}

function appDataFile(path: string): KeyValueFile {
  // One handle per file for the page's life; a load that failed is tried again next time.
  let handle: Promise<AppDataStore> | null = null;
  const open = () => {
    if (!handle) {
      const pending = AppDataStore.load(path);
      handle = pending;
      pending.catch(() => {
        if (handle === pending) handle = null;
      });
    }
    return handle;
  };
  return {
    read: async (id) => (await open()).get(id),
    async write(id, value) {
      const store = await open();
      await store.set(id, value);
      await store.save();
    },
    async remove(id) {
      const store = await open();
      await store.delete(id);
      await store.save();
    },
  };
}

function pageStorageFile(keyOf: (id: string) => string): KeyValueFile {
  return {
    async read(id) {
      const raw = window.localStorage.getItem(keyOf(id));
      return raw === null ? undefined : JSON.parse(raw);
    },
    write: async (id, value) => window.localStorage.setItem(keyOf(id), JSON.stringify(value)),
    remove: async (id) => window.localStorage.removeItem(keyOf(id)),
  };
}

// Every change is a read followed by a write; one queue per file keeps two changes made in quick
// succession (a rename, then another) from writing over each other.
function serialised(file: KeyValueFile): KeyValueFile & { change<T>(step: () => Promise<T>): Promise<T> } {
  let last: Promise<unknown> = Promise.resolve();
  return {
    ...file,
    change(step) {
      const next = last.then(step, step);
      last = next.catch(() => undefined);
      return next;
    },
  };
}

const files = {
  shell: { content: serialised(appDataFile(CONTENT_FILE)), speakers: serialised(appDataFile(SPEAKERS_FILE)) },
  page: {
    content: serialised(pageStorageFile(contentPageKey)),
    speakers: serialised(pageStorageFile(speakersPageKey)),
  },
};
const current = () => (isShell() ? files.shell : files.page);

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/** The id a detail is filed under: `id`, else `meetingId`. */
export function detailId(detail: MeetingDetail): string {
  return detail.id || detail.meetingId || '';
}

/** Keeps the detail as the device copy; a detail without an id is not kept. Rejects when it could not be stored. */
export async function saveContent(detail: MeetingDetail): Promise<void> {
  const id = detailId(detail);
  if (id === '') return;
  const { content } = current();
  await content.change(() => content.write(id, detail));
}

/** The device copy, or undefined when there is none or it cannot be read. */
export async function readContent(id: string): Promise<MeetingDetail | undefined> {
  try {
    const value = await current().content.read(id);
    return isRecord(value) ? (value as MeetingDetail) : undefined;
  } catch {
    return undefined;
  }
}

/** Adds fields to a device copy (the Asana marks); nothing happens when there is no copy. */
export async function mergeContent(id: string, fields: Partial<MeetingDetail>): Promise<void> {
  const { content } = current();
  await content.change(async () => {
    const stored = await content.read(id);
    if (isRecord(stored)) await content.write(id, { ...stored, ...fields });
  });
}

/** Forgets the device copy and the speaker names of a record; failures are ignored. */
export async function deleteContent(id: string): Promise<void> {
  const { content, speakers } = current();
  await Promise.all([
    content.change(() => content.remove(id)).catch(() => undefined),
    speakers.change(() => speakers.remove(id)).catch(() => undefined),
  ]);
}

function readNames(value: unknown): SpeakerNames {
  if (!isRecord(value)) return {};
  return Object.fromEntries(
    Object.entries(value).filter((entry): entry is [string, string] => typeof entry[1] === 'string'),
  );
}

/** The names the user gave this record's speakers; none when absent or unreadable. */
export async function readSpeakerNames(id: string): Promise<SpeakerNames> {
  try {
    return readNames(await current().speakers.read(id));
  } catch {
    return {};
  }
}

/**
 * Names one speaker of a record (trimmed); a blank name removes the user's name so the default
 * label returns. Resolves with the record's names as stored.
 */
export async function setSpeakerName(id: string, speakerId: string, name: string): Promise<SpeakerNames> {
  const { speakers } = current();
  return speakers.change(async () => {
    let stored: SpeakerNames = {};
    try {
      stored = readNames(await speakers.read(id));
    } catch {
      // an unreadable entry is replaced by the new one
    }
    const names = { ...stored };
    const trimmed = name.trim();
    if (trimmed === '') delete names[speakerId];
    else names[speakerId] = trimmed;
    if (Object.keys(names).length === 0) await speakers.remove(id);
    else await speakers.write(id, names);
    return names;
  });
}

/** The device copies under one name, for the features that keep or read them. */
export const MeetingContentStore = {
  save: saveContent,
  read: readContent,
  merge: mergeContent,
  delete: deleteContent,
} as const;

/** The user's speaker names under one name. */
export const SpeakerNameStore = { read: readSpeakerNames, set: setSpeakerName } as const;
