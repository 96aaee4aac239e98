// The note dialog against a fake service with in-memory app-data files and notifications, on a fixed
// clock: what it shows, moving a note, setting and removing a reminder, the chat and closing.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, removeTestShell } from '../../shared/testShell';
import { CONTENT_FILE, resetMeetingListForTest, type MeetingDetail, type MeetingListItem } from '../meetings';
import { MOVE_FAILED_TEXT, NOTE_EXPIRED_TEXT, NoteDialog } from './NoteDialog';
import { NotesSection } from './NotesSection';
import { provideNoteChat, type NoteChatContext } from './noteChat';
import { clockOf } from './calendar';
import { NOT_IN_FUTURE, NO_DATE_TIME } from './reminderInput';
import { REMINDERS_FILE, resetRemindersForTest } from './reminderStore';
import { installNotesService, note, noteDetail, type NotesService } from './testNotes';

let service: NotesService;
let withdraw: () => void = () => undefined;
const onClose = vi.fn();
// 5 March 2025, 10:30 local time.
const NOW = new Date(2025, 2, 5, 10, 30);

beforeEach(async () => {
  service = await installNotesService();
  service.route('GET /v1/meeting', () => ({ json: { meetings: [], nextCursor: null } }));
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
  onClose.mockClear();
});

afterEach(() => {
  cleanup();
  withdraw();
  vi.useRealTimers();
  resetMeetingListForTest();
  resetRemindersForTest();
  removeTestShell();
});

async function open(item: MeetingListItem = note('n1', { noteDate: '2025-03-07' }), copy?: MeetingDetail) {
  service.files.set(CONTENT_FILE, new Map([[item.id, copy ?? noteDetail(item.id)]]));
  render(<NoteDialog item={item} onClose={onClose} />);
  await waitFor(() => expect(screen.queryByLabelText('Загрузка')).toBeNull());
  return screen.getByRole('dialog');
}

const button = (name: string | RegExp) => screen.getByRole('button', { name });
const errorLine = () => screen.queryByRole('alert')?.textContent ?? null;

describe('the content', () => {
  it('shows the gist, the key points and the clean text, with the transcript folded away', async () => {
    const user = userEvent.setup();
    const dialog = await open();
    expect(
      within(dialog)
        .getAllByRole('heading', { level: 3 })
        .map((h) => h.textContent),
    ).toStrictEqual(['Суть', 'Ключевые мысли', 'Чистовик']);
    expect(within(dialog).getByText(/^Главное/).textContent).toBe('Главное\nвторая строка');
    expect(
      within(dialog)
        .getAllByRole('listitem')
        .map((li) => li.textContent),
    ).toStrictEqual(['Первая мысль', 'Вторая мысль', 'пункт один', 'пункт два']);
    expect(within(dialog).getByText('жирный').tagName).toBe('STRONG');
    expect(within(dialog).getByText('курсив').tagName).toBe('EM');
    expect(dialog.querySelector('.dialog-header__meta')!.textContent).toMatch(/^\d{1,2} марта, \d\d:\d\d$/);

    const fold = button('Полный транскрипт');
    expect(fold.getAttribute('aria-expanded')).toBe('false');
    expect(within(dialog).queryByText('Первая фраза')).toBeNull();
    await user.click(fold);
    expect([...dialog.querySelectorAll('.note-transcript__line')].map((l) => l.textContent)).toStrictEqual([
      'Первая фраза',
      'Вторая фраза',
    ]);
  });

  it('heads the note with the minute its card shows, whatever the stored copy says', async () => {
    // Listed by this device a moment before the minute turned; the service's copy a moment after.
    const listed = new Date(2025, 2, 5, 10, 17, 59, 700).toISOString();
    const stored = new Date(2025, 2, 5, 10, 18, 0, 300).toISOString();
    const dialog = await open(note('n1', { createdAt: listed }), noteDetail('n1', { createdAt: stored }));
    expect(dialog.querySelector('.dialog-header__meta')!.textContent).toBe('5 марта, 10:17');
    expect(clockOf(listed)).toBe('10:17');
  });

  it.each([
    ['Копировать: суть', 'Главное\nвторая строка'],
    ['Копировать: чистовик', '# Итог\nОбычный **жирный** и *курсив*\n- пункт один\n- пункт два'],
    ['Копировать транскрипт', '[0:00] Вы: Первая фраза\n\n[0:04] Вы: Вторая фраза'],
  ])('"%s" copies the text as it is', async (label, text) => {
    const user = userEvent.setup();
    await open();
    await user.click(button(label));
    expect(await navigator.clipboard.readText()).toBe(text);
    expect(screen.getByRole('button', { name: 'Скопировано' })).toBeTruthy();
  });

  it('leaves out the blocks a note has no data for, and then offers no chat', async () => {
    const dialog = await open(
      note('n1'),
      noteDetail('n1', { summary: { text: '  ', keyPoints: [] }, verboseText: null, transcript: [] }),
    );
    expect(within(dialog).queryAllByRole('heading', { level: 3 })).toHaveLength(0);
    expect(screen.queryByRole('button', { name: 'Полный транскрипт' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Чат по заметке' })).toBeNull();
  });

  it.each<[string, number, object, string]>([
    [
      'content the service delivered and deleted',
      410,
      { code: 'content_expired', message: 'Gone' },
      NOTE_EXPIRED_TEXT,
    ],
    ['any other failure', 500, { code: 'internal_error', message: 'Сервис недоступен' }, 'Сервис недоступен'],
  ])('explains %s in red', async (_name, status, json, text) => {
    service.route('GET /v1/meeting/gone', () => ({ status, json }));
    render(<NoteDialog item={note('gone')} onClose={onClose} />);
    const shown = await screen.findByText(text);
    expect(shown.className).toContain('dialog-error');
  });
});

describe('moving a note', () => {
  it('sends the new day, reloads the notes and returns to the buttons', async () => {
    const user = userEvent.setup();
    service.route('PATCH /v1/meeting/n1', () => ({ json: { ok: true } }));
    await open();
    await user.click(button('Изменить дату'));
    const field = screen.getByLabelText('Дата заметки') as HTMLInputElement;
    expect(field.value).toBe('2025-03-07');
    fireEvent.change(field, { target: { value: '2025-03-10' } });
    await user.click(button('Сохранить'));

    await waitFor(() => expect(service.callsTo('GET /v1/meeting')).toHaveLength(1));
    expect(service.callsTo('PATCH /v1/meeting/n1').map((c) => c.body)).toStrictEqual([
      { noteDate: '2025-03-10' },
    ]);
    expect(button('Изменить дату')).toBeTruthy();
    expect(errorLine()).toBeNull();
  });

  it('keeps the field and shows the error line when the service cannot be reached', async () => {
    const user = userEvent.setup();
    service.route('PATCH /v1/meeting/n1', () => Promise.reject(new Error('offline')));
    await open();
    await user.click(button('Изменить дату'));
    await user.click(button('Сохранить'));
    await waitFor(() => expect(errorLine()).toBe(MOVE_FAILED_TEXT));
    expect((screen.getByLabelText('Дата заметки') as HTMLInputElement).value).toBe('2025-03-07');
    expect(service.callsTo('GET /v1/meeting')).toHaveLength(0);
  });

  it('stays open while the reloaded list briefly holds only its first page', async () => {
    const user = userEvent.setup();
    const secondPage = deferred<{ json: unknown }>();
    let loads = 0;
    service.route('GET /v1/meeting', ({ path }) => {
      if (path.includes('cursor=p2'))
        return loads > 1
          ? secondPage.promise
          : { json: { meetings: [note('n1', { noteDate: '2025-03-05' })], nextCursor: null } };
      loads += 1;
      return { json: { meetings: [note('other', { noteDate: '2025-01-01' })], nextCursor: 'p2' } };
    });
    service.route('PATCH /v1/meeting/n1', () => ({ json: {} }));
    service.files.set(CONTENT_FILE, new Map([['n1', noteDetail('n1')]]));
    render(<NotesSection />);
    await user.click(await screen.findByRole('button', { name: /Заметка n1/ }));
    await user.click(button('Изменить дату'));
    fireEvent.change(screen.getByLabelText('Дата заметки'), { target: { value: '2025-03-06' } });
    await user.click(button('Сохранить'));

    await waitFor(() => expect(loads).toBe(2));
    expect(screen.getByRole('dialog')).toBeTruthy();
    await act(async () =>
      secondPage.resolve({ json: { meetings: [note('n1', { noteDate: '2025-03-06' })], nextCursor: null } }),
    );
    expect(screen.getByRole('dialog')).toBeTruthy();
  });
});

describe('the reminder', () => {
  const field = () => screen.getByLabelText('Время напоминания') as HTMLInputElement;

  it('starts at 09:00 on the note day, refuses what it cannot use, and sets the time', async () => {
    const user = userEvent.setup();
    await open();
    await user.click(button('Напомнить'));
    expect(field().value).toBe('2025-03-07T09:00');

    fireEvent.change(field(), { target: { value: '2025-03-05T10:29' } });
    await user.click(button('Сохранить'));
    expect(errorLine()).toBe(NOT_IN_FUTURE);
    fireEvent.change(field(), { target: { value: '' } });
    await user.click(button('Сохранить'));
    expect(errorLine()).toBe(NO_DATE_TIME);
    expect(service.files.get(REMINDERS_FILE)?.size ?? 0).toBe(0);

    fireEvent.change(field(), { target: { value: '2025-03-07T09:00' } });
    await user.click(button('Сохранить'));
    expect(await screen.findByRole('button', { name: 'Напоминание: 7 мар., 09:00' })).toBeTruthy();
    expect(errorLine()).toBeNull();
    expect(service.saved.get(REMINDERS_FILE)).toStrictEqual({
      n1: { at: new Date(2025, 2, 7, 9, 0).getTime(), title: 'Заметка n1' },
    });
  });

  it('reopens at the time set and can be removed', async () => {
    const user = userEvent.setup();
    service.files.set(
      REMINDERS_FILE,
      new Map([['n1', { at: new Date(2025, 2, 6, 18, 15).getTime(), title: 'Заметка n1' }]]),
    );
    await open();
    await user.click(await screen.findByRole('button', { name: 'Напоминание: 6 мар., 18:15' }));
    expect(field().value).toBe('2025-03-06T18:15');
    await user.click(button('Убрать'));
    expect(await screen.findByRole('button', { name: 'Напомнить' })).toBeTruthy();
    expect(service.saved.get(REMINDERS_FILE)).toStrictEqual({});
  });

  it('offers no "Убрать" without a reminder, and "Отмена" changes nothing', async () => {
    const user = userEvent.setup();
    await open();
    await user.click(button('Напомнить'));
    expect(screen.queryByRole('button', { name: 'Убрать' })).toBeNull();
    await user.click(button('Отмена'));
    expect(button('Напомнить')).toBeTruthy();
    expect(service.shell.argsOf('shell:store.set').filter((a) => a.path === REMINDERS_FILE)).toHaveLength(0);
  });
});

describe('the chat and closing', () => {
  it('opens the note chat with its heading and transcript, and stays open under it', async () => {
    const user = userEvent.setup();
    const closed = deferred<void>();
    const opener = vi.fn((_context: NoteChatContext) => closed.promise);
    withdraw = provideNoteChat(opener);
    await open();
    await user.click(button('Чат по заметке'));
    expect(opener).toHaveBeenCalledTimes(1);
    expect(opener.mock.calls[0]?.[0]).toMatchObject({
      meetingId: 'n1',
      heading: 'Чат по заметке',
      transcriptText: '[0:00] Вы: Первая фраза\n\n[0:04] Вы: Вторая фраза',
    });
    await user.keyboard('{Escape}');
    expect(onClose).not.toHaveBeenCalled();

    await act(async () => closed.resolve());
    await user.keyboard('{Escape}');
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('closes on a click outside but not inside', async () => {
    const user = userEvent.setup();
    const dialog = await open();
    await user.click(dialog);
    expect(onClose).not.toHaveBeenCalled();
    await user.click(dialog.parentElement!);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('deletes the note on the service and closes', async () => {
    const user = userEvent.setup();
    service.route('DELETE /v1/meeting/n1', () => ({ status: 204 }));
    await open();
    await user.click(button('Удалить'));
    expect(onClose).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(service.callsTo('DELETE /v1/meeting/n1')).toHaveLength(1));
    expect(service.files.get(CONTENT_FILE)?.has('n1')).toBe(false);
  });
});
