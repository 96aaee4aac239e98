// The record dialog against a fake service with in-memory app-data files: where its content comes
// from, what it shows, renaming speakers, copying, and the footer's rules.
import { act, cleanup, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installSignedInService, type SignedInService } from '../../../shared/api/testService';
import { removeTestShell } from '../../../shared/testShell';
import type { MeetingDetail, MeetingListItem, MeetingSource } from '../types';
import { readSpeakerNames, saveContent, setSpeakerName } from './contentStore';
import { resetMeetingListForTest, useMeetingListStore } from './listStore';
import { MeetingSection } from './MeetingSection';
import { provideRecordActions, type RecordActions } from './recordActions';
import { RecordDialog } from './RecordDialog';
import { SINGLE_VOICE_TEXT } from './RecordContent';
import { detail, listItem } from './testRecords';

let service: SignedInService;
let withdraw: () => void = () => undefined;
const onClose = vi.fn();

beforeEach(async () => {
  service = await installSignedInService();
  onClose.mockClear();
});

afterEach(() => {
  cleanup();
  withdraw();
  resetMeetingListForTest();
  removeTestShell();
});

async function open(
  record: MeetingDetail,
  source: MeetingSource = 'CALL',
  card: Partial<MeetingListItem> = {},
) {
  await saveContent({ ...record, source });
  render(<RecordDialog item={listItem(record.id!, { source, ...card })} onClose={onClose} />);
  await waitFor(() => expect(screen.queryByLabelText('Загрузка')).toBeNull());
  return screen.getByRole('dialog');
}

const headers = () => [...document.querySelectorAll('.record-speaker')].map((h) => h.textContent);

describe('where the content comes from', () => {
  it('fetches a finished record once, keeps it, acknowledges it once, and reads the copy after that', async () => {
    const user = userEvent.setup();
    service.route('GET /v1/meeting', () => ({ json: { meetings: [listItem('m1')], nextCursor: null } }));
    service.route('GET /v1/meeting/m1', () => ({ json: detail('m1') }));
    service.route('POST /v1/meeting/m1/ack', () => ({ status: 204 }));
    render(<MeetingSection source="CALL" />);

    for (let opening = 0; opening < 2; opening++) {
      await user.click(await screen.findByText('Встреча m1'));
      expect(await within(screen.getByRole('dialog')).findByText('Итог')).toBeTruthy();
      await waitFor(() => expect(service.callsTo('POST /v1/meeting/m1/ack')).toHaveLength(1));
      await user.keyboard('{Escape}');
      expect(screen.queryByRole('dialog')).toBeNull();
    }
    expect(service.callsTo('GET /v1/meeting/m1')).toHaveLength(1);
  });

  it('explains in red that delivered content is gone', async () => {
    service.route('GET /v1/meeting/old', () => ({
      status: 410,
      json: { code: 'content_expired', message: 'Gone' },
    }));
    render(<RecordDialog item={listItem('old')} onClose={onClose} />);
    const error = await screen.findByText(/Контент этой записи был доставлен и удалён с сервера/);
    expect(error.className).toBe('dialog-error');
    expect(screen.getByRole('button', { name: 'Отправить в Asana' }).hasAttribute('disabled')).toBe(true);
  });
});

describe('the content', () => {
  const oneVoice = detail('m', {
    transcript: {
      speakers: [{ id: 'u', channelHint: 'user' }],
      segments: [{ speakerId: 'u', text: 'Алло?' }],
    },
  });

  it.each<[string, MeetingDetail, MeetingSource, boolean]>([
    ['a call with one voice', oneVoice, 'CALL', true],
    ['a call with two voices', detail('m'), 'CALL', false],
    ['a meeting with one voice', oneVoice, 'IN_PERSON', false],
    ['a call without a transcript', detail('m', { transcript: [] }), 'CALL', false],
  ])('warns about a single voice only for a call: %s', async (_name, record, source, warned) => {
    await open(record, source);
    expect(screen.queryByText(SINGLE_VOICE_TEXT) !== null).toBe(warned);
  });

  it('shows the blocks a record has, and the running text only without summary and transcript', async () => {
    const record = detail('m', {
      summary: {
        text: 'Строка 1\nСтрока 2',
        keyPoints: ['Первое', 'Второе'],
        tasks: [],
        actionItems: [
          'Позвонить',
          { title: 'Отчёт', ownerHint: 'Анна', dueOn: '2025-03-14', importance: 'normal', quote: 'сделаю' },
        ],
      },
      verboseText: 'Не показывается',
    });
    const dialog = await open(record);
    expect(
      within(dialog)
        .getAllByRole('heading', { level: 3 })
        .map((h) => h.textContent),
    ).toStrictEqual(['Конспект', 'Ключевые мысли', 'Задачи', 'Транскрипт']);
    expect(within(dialog).getByText(/Строка 1/).textContent).toBe('Строка 1\nСтрока 2');
    const tasks = within(screen.getByRole('region', { name: 'Задачи' })).getAllByRole('listitem');
    expect(tasks.map((t) => t.textContent)).toStrictEqual(['Позвонить', 'Отчёт👤 Анна📅 2025-03-14«сделаю»']);
    cleanup();

    await open(detail('n', { summary: null, transcript: [], verboseText: 'Весь текст' }));
    expect(screen.getAllByRole('heading', { level: 3 }).map((h) => h.textContent)).toStrictEqual(['Текст']);
  });

  it('heads with the title, length, voices, language and time', async () => {
    const dialog = await open(
      detail('m', {
        title: '',
        durationSeconds: 3725,
        detectedSpeakers: 2,
        language: 'en',
        createdAt: 'неизвестно',
      }),
      'CALL',
      // The time is the card's; one it cannot read is left out.
      { createdAt: 'неизвестно' },
    );
    expect(within(dialog).getByRole('heading', { level: 2 }).textContent).toBe('Без названия');
    expect(within(dialog).getByText('1:02:05 · 2 спик. · EN')).toBeTruthy();
  });
});

describe('the transcript', () => {
  const record = detail('m', {
    transcript: {
      speakers: [
        { id: 'u', channelHint: 'user' },
        { id: 'p', channelHint: 'other' },
      ],
      segments: [
        { speakerId: 'u', text: 'Раз', startSeconds: 2 },
        { speakerId: 'u', text: 'Два' },
        { speakerId: 'p', text: 'Три', startSeconds: 75 },
        { speakerId: 'u', text: 'Четыре', startSeconds: 80 },
        { text: 'Шум' },
      ],
    },
  });

  it('heads each change of speaker, and a rename reaches every header and the store', async () => {
    const user = userEvent.setup();
    await open(record);
    expect(headers()).toStrictEqual(['Вы · 0:02', 'Спикер 2 · 1:15', 'Вы · 1:20', 'Речь']);

    await user.click(screen.getAllByRole('button', { name: 'Вы' })[1]!);
    const field = screen.getByRole('textbox', { name: 'Имя спикера' });
    expect([field.getAttribute('placeholder'), (field as HTMLInputElement).value]).toStrictEqual(['Вы', '']);
    await user.type(field, '  Анна {Enter}');
    expect(headers()).toStrictEqual(['Анна · 0:02', 'Спикер 2 · 1:15', 'Анна · 1:20', 'Речь']);
    await waitFor(async () => expect(await readSpeakerNames('m')).toStrictEqual({ u: 'Анна' }));

    // Spaces give the default back; leaving the field stores like Enter.
    await user.click(screen.getAllByRole('button', { name: 'Анна' })[0]!);
    expect((screen.getByRole('textbox') as HTMLInputElement).value).toBe('Анна');
    await user.clear(screen.getByRole('textbox'));
    await user.type(screen.getByRole('textbox'), '   ');
    await user.click(screen.getByRole('heading', { level: 2 }));
    expect(headers()[0]).toBe('Вы · 0:02');
    await waitFor(async () => expect(await readSpeakerNames('m')).toStrictEqual({}));
  });

  it('abandons an edit on Escape without closing the dialog', async () => {
    const user = userEvent.setup();
    await open(record);
    await user.click(screen.getByRole('button', { name: 'Спикер 2' }));
    await user.type(screen.getByRole('textbox'), 'Пётр{Escape}');
    expect(screen.queryByRole('textbox')).toBeNull();
    expect(headers()[1]).toBe('Спикер 2 · 1:15');
    expect(onClose).not.toHaveBeenCalled();
    expect(await readSpeakerNames('m')).toStrictEqual({});
  });

  it('copies the transcript with the current names and ticks for 1200 ms', async () => {
    // Only its clipboard stand-in is used: its clicks would wait on the timers faked here.
    userEvent.setup();
    await setSpeakerName('m', 'p', 'Пётр');
    await open(record);
    const copy = screen.getByRole('button', { name: 'Копировать: транскрипт' });
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      act(() => copy.click());
      expect(await navigator.clipboard.readText()).toBe(
        '[0:02] Вы: Раз\n\nВы: Два\n\n[1:15] Пётр: Три\n\n[1:20] Вы: Четыре\n\nРечь: Шум',
      );
      expect(copy.getAttribute('title')).toBe('Скопировано');
      act(() => vi.advanceTimersByTime(1199));
      expect(copy.getAttribute('title')).toBe('Скопировано');
      act(() => vi.advanceTimersByTime(1));
      expect(copy.getAttribute('title')).toBe('Копировать: транскрипт');
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('the footer', () => {
  const chatButton = () => screen.getByRole('button', { name: 'Чат по созвону' });

  it('offers the chat only with a transcript', async () => {
    await open(detail('m', { transcript: { segments: [] } }));
    expect(chatButton().hasAttribute('disabled')).toBe(true);
    expect(chatButton().getAttribute('title')).toBe('Нет транскрипта для чата');
    cleanup();
    await open(detail('n'));
    expect(chatButton().hasAttribute('disabled')).toBe(false);
  });

  it('hands the chat its context and stays open under it until it closes', async () => {
    const user = userEvent.setup();
    let closeChat!: () => void;
    const openChat = vi.fn<NonNullable<RecordActions['openChat']>>(
      () => new Promise<void>((r) => (closeChat = r)),
    );
    withdraw = provideRecordActions({ openChat });
    await open(detail('m'));
    await user.click(chatButton());
    expect(openChat).toHaveBeenCalledWith(
      expect.objectContaining({
        meetingId: 'm',
        transcriptText: '[0:00] Вы: Привет\n\n[0:03] Собеседник: Здравствуйте',
      }),
    );
    await user.keyboard('{Escape}');
    await user.click(document.querySelector('.dialog-backdrop')!);
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => closeChat());
    await user.keyboard('{Escape}');
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('notes what went to Asana: from the copy, or from a send in this dialog', async () => {
    const user = userEvent.setup();
    await open(detail('m', { asanaSyncedAt: '2025-03-10T12:00:00Z', asanaProjectName: 'Продажи' }));
    expect(screen.getByText('Отправлено в Asana · Продажи')).toBeTruthy();
    cleanup();

    const sendToAsana = vi.fn(async () => ({ projectName: 'Маркетинг' }));
    withdraw = provideRecordActions({ sendToAsana });
    await open(detail('n', { summary: { tasks: [{ title: 'Сделать' }] } }));
    await user.click(screen.getByRole('button', { name: 'Отправить в Asana' }));
    expect(sendToAsana).toHaveBeenCalledWith(expect.objectContaining({ tasks: [{ title: 'Сделать' }] }));
    expect(await screen.findByText('Отправлено в Asana · Маркетинг')).toBeTruthy();
  });

  it('deletes the record and closes', async () => {
    const user = userEvent.setup();
    useMeetingListStore.getState().upsert(listItem('m'));
    await open(detail('m'));
    await user.click(screen.getByRole('button', { name: 'Удалить' }));
    expect(onClose).toHaveBeenCalled();
    expect(useMeetingListStore.getState().lists.CALL.items).toStrictEqual([]);
    await waitFor(() => expect(service.callsTo('DELETE /v1/meeting/m')).toHaveLength(1));
  });
});
