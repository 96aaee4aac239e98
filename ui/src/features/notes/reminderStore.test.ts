// The reminders against a fake shell with an in-memory "reminders.json" and notifications, on fake
// timers: how they are armed (never one timer longer than the limit), fired once, kept, removed and
// brought back at sign-in.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { removeTestShell } from '../../shared/testShell';
import {
  MAX_TIMER_MS,
  REMINDERS_FILE,
  REMINDER_NOTIFICATION_TITLE,
  REMINDER_NOT_IN_FUTURE,
  armedReminderIds,
  getReminder,
  removeReminder,
  resetRemindersForTest,
  restoreReminders,
  setReminder,
} from './reminderStore';
import { installNotesService, type NotesService } from './testNotes';

const MINUTE = 60_000;
const DAY = 24 * 60 * MINUTE;
let service: NotesService;
let now: number;

beforeEach(async () => {
  service = await installNotesService();
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2025, 2, 5, 10, 0));
  now = Date.now();
});

afterEach(() => {
  resetRemindersForTest();
  vi.useRealTimers();
  removeTestShell();
});

const stored = () => Object.fromEntries(service.files.get(REMINDERS_FILE) ?? []);
const shown = () => service.notifications;

describe('arming', () => {
  it('waits for a reminder 30 days ahead through one intermediate timer and fires it once, at its time', async () => {
    const timeouts = vi.spyOn(globalThis, 'setTimeout');
    const delays = () => timeouts.mock.calls.map((call) => call[1]);
    await setReminder('n1', 'Купить хлеб', now + 30 * DAY);
    expect(delays()).toStrictEqual([MAX_TIMER_MS]);

    await vi.advanceTimersByTimeAsync(MAX_TIMER_MS);
    expect(delays()).toStrictEqual([MAX_TIMER_MS, 30 * DAY - MAX_TIMER_MS]);
    await vi.advanceTimersByTimeAsync(30 * DAY - MAX_TIMER_MS - 1);
    expect(shown()).toHaveLength(0);

    await vi.advanceTimersByTimeAsync(1);
    expect(shown()).toStrictEqual([{ title: REMINDER_NOTIFICATION_TITLE, body: 'Купить хлеб' }]);
    expect(service.saved.get(REMINDERS_FILE)).toStrictEqual({});
    await vi.advanceTimersByTimeAsync(60 * DAY);
    expect(shown()).toHaveLength(1);
    expect(armedReminderIds()).toStrictEqual([]);
  });

  it('keeps one reminder per note: setting again replaces the time and the timer', async () => {
    await setReminder('n1', 'Первое', now + 10 * MINUTE);
    await setReminder('n1', 'Второе', now + 20 * MINUTE);
    expect(stored()).toStrictEqual({ n1: { at: now + 20 * MINUTE, title: 'Второе' } });
    expect(await getReminder('n1')).toBe(now + 20 * MINUTE);
    await vi.advanceTimersByTimeAsync(15 * MINUTE);
    expect(shown()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(5 * MINUTE);
    expect(shown().map((n) => n.body)).toStrictEqual(['Второе']);
  });
});

describe('setting', () => {
  it.each<[string, number]>([
    ['one minute ago', -MINUTE],
    ['this very moment', 0],
    ['a time that is no number', NaN],
  ])('refuses %s and stores nothing', async (_name, offset) => {
    await expect(setReminder('n1', 'Т', now + offset)).rejects.toThrow(REMINDER_NOT_IN_FUTURE);
    expect(stored()).toStrictEqual({});
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each<[string, string | null, string]>([
    ['a title', '  Созвон с Анной ', 'Созвон с Анной'],
    ['a blank title', '   ', 'Заметка'],
    ['no title', null, 'Заметка'],
  ])('stores %s as the body it will show', async (_name, title, kept) => {
    await setReminder('n1', title, now + MINUTE);
    expect(service.saved.get(REMINDERS_FILE)).toStrictEqual({ n1: { at: now + MINUTE, title: kept } });
  });

  it('asks for permission first and, refused, uses the reminder up without a notification', async () => {
    service.permission.granted = false;
    service.permission.grantOnRequest = false;
    await setReminder('n1', 'Т', now + MINUTE);
    expect(service.shell.argsOf('shell:notification.request_permission')).toHaveLength(1);
    expect(stored()).toHaveProperty('n1');

    await vi.advanceTimersByTimeAsync(MINUTE);
    expect(shown()).toHaveLength(0);
    expect(service.saved.get(REMINDERS_FILE)).toStrictEqual({});
  });

  it('rejects, and arms nothing, when the file cannot be written', async () => {
    service.shell.handle('shell:store.save', () => Promise.reject('disk full'));
    await expect(setReminder('n1', 'Т', now + MINUTE)).rejects.toBe('disk full');
    expect(vi.getTimerCount()).toBe(0);
  });
});

it('removing takes the reminder off its timer and out of the file', async () => {
  await setReminder('n1', 'Т', now + MINUTE);
  await setReminder('n2', 'Другая', now + MINUTE);
  await removeReminder('n1');
  expect(service.saved.get(REMINDERS_FILE)).toStrictEqual({ n2: { at: now + MINUTE, title: 'Другая' } });
  expect(await getReminder('n1')).toBeNull();
  await vi.advanceTimersByTimeAsync(MINUTE);
  expect(shown().map((n) => n.body)).toStrictEqual(['Другая']);
});

describe('restoring at sign-in', () => {
  const file = (entries: Record<string, unknown>) =>
    service.files.set(REMINDERS_FILE, new Map(Object.entries(entries)));

  it('drops passed reminders silently, arms the others, and leaves entries without a time alone', async () => {
    file({
      passed: { at: now - MINUTE, title: 'Вчера' },
      ahead: { at: now + 5 * MINUTE, title: 'Скоро' },
      timeless: { title: 'Без времени' },
      wordy: { at: 'завтра', title: 'Словами' },
    });
    await restoreReminders();
    expect(Object.keys(service.saved.get(REMINDERS_FILE)!)).toStrictEqual(['ahead', 'timeless', 'wordy']);
    expect(shown()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(5 * MINUTE);
    expect(shown().map((n) => n.body)).toStrictEqual(['Скоро']);
  });

  it('saves nothing when nothing was dropped', async () => {
    file({ ahead: { at: now + MINUTE, title: 'Скоро' } });
    await restoreReminders();
    expect(service.shell.argsOf('shell:store.save')).toHaveLength(0);
    expect(armedReminderIds()).toStrictEqual(['ahead']);
  });

  it('arms a reminder once however often the signed-in work runs', async () => {
    file({ ahead: { at: now + MINUTE, title: 'Скоро' } });
    await restoreReminders();
    await restoreReminders();
    await restoreReminders();
    expect(vi.getTimerCount()).toBe(1);
    await vi.advanceTimersByTimeAsync(2 * MINUTE);
    expect(shown()).toHaveLength(1);
  });

  it('ignores a file it cannot read', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    service.shell.handle('shell:store.entries', () => Promise.reject('corrupt'));
    await expect(restoreReminders()).resolves.toBeUndefined();
    expect(vi.getTimerCount()).toBe(0);
  });
});

it('does nothing outside the desktop shell', async () => {
  removeTestShell();
  await setReminder('n1', 'Т', now + MINUTE);
  await restoreReminders();
  expect(await getReminder('n1')).toBeNull();
  expect(vi.getTimerCount()).toBe(0);
});
