// Note reminders: kept in the shell's "reminders.json" (note id → { at, title }), one per note,
// armed as page timers and shown as a desktop notification when their time comes. They live on this
// device only and only inside the desktop shell; in a plain browser every operation does nothing.
import { isShell } from '../../shared/bridge';
import { showNotification } from '../../shared/desktop';
import { isPermissionGranted, requestPermission } from '../../shared/notification';
import { AppDataStore } from '../../shared/store';

export const REMINDERS_FILE = 'reminders.json';
/**
 * No single timer waits longer than this. Browsers keep a timer's delay in a signed 32-bit number
 * (about 24.8 days); a longer one fires at once, so a far reminder waits in steps of this size.
 */
export const MAX_TIMER_MS = 2_000_000_000;
export const REMINDER_NOTIFICATION_TITLE = 'Напоминание о заметке';
export const UNTITLED_NOTE = 'Заметка';

export interface Reminder {
  /** Milliseconds since 1970. */
  at: number;
  /** The note's title when the reminder was set. */
  title: string;
}

/** Why `setReminder` refused a time; the dialog checks the same thing first, with its own words. */
export const REMINDER_NOT_IN_FUTURE = 'reminder_not_in_future';

// One handle for the page's life; a load that failed is tried again next time.
let handle: Promise<AppDataStore> | null = null;
function open(): Promise<AppDataStore> {
  if (!handle) {
    const pending = AppDataStore.load(REMINDERS_FILE);
    handle = pending;
    pending.catch(() => {
      if (handle === pending) handle = null;
    });
  }
  return handle;
}

// Every change reads and writes the one file; a queue keeps a firing reminder and a new one set at
// the same moment from writing over each other.
let queue: Promise<unknown> = Promise.resolve();
function change<T>(step: (store: AppDataStore) => Promise<T>): Promise<T> {
  const next = queue.then(
    () => open().then(step),
    () => open().then(step),
  );
  queue = next.catch(() => undefined);
  return next;
}

const listeners = new Set<() => void>();
const changed = () => listeners.forEach((listener) => listener());

/** Called after any reminder was set, removed, fired or restored. */
export function subscribeReminders(listener: () => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

function readReminder(value: unknown): Reminder | null {
  if (typeof value !== 'object' || value === null) return null;
  const { at, title } = value as { at?: unknown; title?: unknown };
  if (typeof at !== 'number' || !Number.isFinite(at)) return null;
  return { at, title: typeof title === 'string' ? title : '' };
}

const timers = new Map<string, ReturnType<typeof setTimeout>>();

function disarm(noteId: string): void {
  const timer = timers.get(noteId);
  if (timer === undefined) return;
  clearTimeout(timer);
  timers.delete(noteId);
}

/** Puts a reminder on a timer, replacing any the note had; a time already past is left alone. */
function arm(noteId: string, reminder: Reminder): void {
  disarm(noteId);
  const left = reminder.at - Date.now();
  if (left < 0) return;
  if (left > MAX_TIMER_MS) {
    timers.set(
      noteId,
      setTimeout(() => arm(noteId, reminder), MAX_TIMER_MS),
    );
    return;
  }
  timers.set(
    noteId,
    setTimeout(() => void fire(noteId, reminder), left),
  );
}

async function fire(noteId: string, reminder: Reminder): Promise<void> {
  timers.delete(noteId);
  // Asks for permission when it has not been given; refused, the reminder is used up unseen.
  await showNotification(REMINDER_NOTIFICATION_TITLE, reminder.title.trim() || UNTITLED_NOTE, {
    raiseWindow: true,
  });
  await change(async (store) => {
    // A reminder set again while this one was being shown is the newer one; it stays.
    const stored = readReminder(await store.get(noteId));
    if (stored && stored.at !== reminder.at) return;
    await store.delete(noteId);
    await store.save();
  }).catch((error: unknown) => console.warn('a fired reminder could not be removed', error));
  changed();
}

/** When the note's reminder is due; null when none is set, or outside the shell. */
export async function getReminder(noteId: string): Promise<number | null> {
  if (!isShell()) return null;
  try {
    return readReminder(await (await open()).get(noteId))?.at ?? null;
  } catch {
    return null;
  }
}

async function askPermission(): Promise<void> {
  try {
    if (!(await isPermissionGranted())) await requestPermission();
  } catch {
    // Whether or not it was given, the reminder is kept; when it fires the answer decides.
  }
}

/**
 * Sets (or moves) the note's reminder. A time that is not in the future is refused with
 * REMINDER_NOT_IN_FUTURE; a file that cannot be written rejects, and then nothing is armed.
 */
export async function setReminder(
  noteId: string,
  title: string | null | undefined,
  at: number,
): Promise<void> {
  if (!isShell()) return;
  if (!Number.isFinite(at) || at <= Date.now()) throw new Error(REMINDER_NOT_IN_FUTURE);
  await askPermission();
  const reminder: Reminder = { at, title: title?.trim() || UNTITLED_NOTE };
  await change(async (store) => {
    await store.set(noteId, reminder);
    await store.save();
  });
  arm(noteId, reminder);
  changed();
}

/** Takes the note's reminder off its timer and out of the file. */
export async function removeReminder(noteId: string): Promise<void> {
  disarm(noteId);
  if (!isShell()) return;
  try {
    await change(async (store) => {
      await store.delete(noteId);
      await store.save();
    });
  } finally {
    changed();
  }
}

/**
 * Arms every stored reminder still ahead and drops, without a notification, those whose time passed
 * while the program was not running. Run at every sign-in; arming replaces a note's earlier timer, so
 * running it again never arms a reminder twice. Failures are ignored.
 */
export async function restoreReminders(): Promise<void> {
  if (!isShell()) return;
  try {
    await change(async (store) => {
      const now = Date.now();
      let dropped = false;
      for (const [noteId, value] of await store.entries()) {
        const reminder = readReminder(value);
        if (!reminder) continue;
        if (reminder.at < now) {
          disarm(noteId);
          await store.delete(noteId);
          dropped = true;
        } else {
          arm(noteId, reminder);
        }
      }
      if (dropped) await store.save();
    });
  } catch (error) {
    console.warn('reminders not restored', error);
  }
  changed();
}

/** The ReminderStore's operations under one name. */
export const ReminderStore = {
  get: getReminder,
  set: setReminder,
  remove: removeReminder,
  restore: restoreReminders,
} as const;

/** For tests: no timers armed, the file opened afresh and nobody listening. */
export function resetRemindersForTest(): void {
  for (const timer of timers.values()) clearTimeout(timer);
  timers.clear();
  handle = null;
  queue = Promise.resolve();
  listeners.clear();
}

/** For tests: the notes that have a timer running. */
export function armedReminderIds(): string[] {
  return [...timers.keys()];
}
