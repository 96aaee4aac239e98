// A recording left behind by a program that ended while recording, against the controller's stand-in
// page: the offer's text, sending it as a new meeting through the usual upload, deleting it, and what
// happens when either cannot be done.
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred } from '../../../shared/testShell';
import type { PendingJournal } from '../commands';
import {
  STOP_RESULT,
  callsTo,
  page,
  phase,
  record,
  sent,
  session,
  setUpPage,
  settle,
  tearDownPage,
} from '../session/testSession';
import { RecoveryBanner, recoveryBannerText } from './RecoveryBanner';
import { resetRecoveryForTest, useRecoveryStore } from './recoveryStore';

const JOURNAL: PendingJournal = {
  id: '1765400000000',
  source: 'CALL',
  durationSec: 125.4,
  startedAt: Date.UTC(2026, 11, 14, 21, 30),
  channels: 2,
  meetingId: 'm-old',
};
const RECOVERED = { ...STOP_RESULT, durationSec: 125.4, journalId: JOURNAL.id };

let pending: PendingJournal[];

beforeEach(async () => {
  await setUpPage();
  resetRecoveryForTest();
  pending = [JOURNAL];
  page.service.shell.handle('journal_pending', () => pending[0] ?? null);
  page.service.shell.handle('journal_recover', () => RECOVERED);
  page.service.shell.handle('journal_discard', ({ id }) => {
    pending = pending.filter((j) => j.id !== id);
    return null;
  });
  page.service.route('DELETE /v1/meeting/m-old', () => ({ status: 204 }));
});
afterEach(() => {
  cleanup();
  tearDownPage();
});

const offer = async () => {
  await act(() => useRecoveryStore.getState().check());
  render(<RecoveryBanner />);
};
const bannerText = () => screen.queryByRole('status')?.textContent ?? null;
const press = async (label: string) => {
  await act(async () => {
    screen.getByRole('button', { name: label }).click();
    await settle();
  });
};

describe('the offer', () => {
  it.each<[string, Partial<PendingJournal>, string]>([
    ['a call', {}, 'Найдена незавершённая запись (созвон, 2:05)'],
    [
      'a meeting over an hour',
      { source: 'IN_PERSON', durationSec: 3725 },
      'Найдена незавершённая запись (встреча, 1:02:05)',
    ],
    ['a note', { source: 'VOICE_NOTE', durationSec: 9.6 }, 'Найдена незавершённая запись (заметка, 0:10)'],
    [
      'a source this build does not know',
      { source: 'RADIO' as never },
      'Найдена незавершённая запись (встреча, 2:05)',
    ],
  ])('for %s reads %j', (_name, fields, text) => {
    expect(recoveryBannerText({ ...JOURNAL, ...fields })).toBe(text);
  });

  it('is shown only while a journal is left, and names it with both choices', async () => {
    pending = [];
    await offer();
    expect(bannerText()).toBeNull();
    pending = [JOURNAL];
    await act(() => useRecoveryStore.getState().check());
    expect(bannerText()).toBe('Найдена незавершённая запись (созвон, 2:05)ОтправитьУдалить');
  });
});

describe('"Отправить"', () => {
  it('sends the recovered audio as a new meeting and drops the journal once it is finalised', async () => {
    await offer();
    await press('Отправить');
    await vi.advanceTimersByTimeAsync(0);
    expect(bannerText()).toBeNull();
    expect(sent('journal_recover')).toEqual([{ id: JOURNAL.id }]);
    expect(callsTo('POST /v1/meeting/initiate').map((c) => c.body)).toMatchObject([{ source: 'CALL' }]);
    // The meeting the interrupted recording had opened is given up.
    expect(callsTo('DELETE /v1/meeting/m-old')).toHaveLength(1);
    expect(sent('meeting_upload')).toMatchObject([{ meetingId: 'm1' }]);
    expect(callsTo('POST /v1/meeting/m1/finalize').map((c) => c.body)).toEqual([
      { totalChunks: 3, durationSec: 125, fileSize: RECOVERED.fileSize, channelLayout: 'stereo' },
    ]);
    expect(sent('journal_discard')).toEqual([{ id: JOURNAL.id }]);
    expect(page.upserts).toMatchObject([{ id: 'm1', source: 'CALL', durationSeconds: 125 }]);
    expect(phase()).toMatchObject({ kind: 'processing', meetingId: 'm1' });
  });

  it('a note goes to the day it was recorded on', async () => {
    pending = [{ ...JOURNAL, source: 'VOICE_NOTE', meetingId: undefined }];
    await offer();
    await press('Отправить');
    const started = new Date(JOURNAL.startedAt);
    const day = `${started.getFullYear()}-${String(started.getMonth() + 1).padStart(2, '0')}-${String(started.getDate()).padStart(2, '0')}`;
    expect(callsTo('POST /v1/meeting/initiate').map((c) => c.body)).toMatchObject([
      { source: 'VOICE_NOTE', noteDate: day },
    ]);
    expect(callsTo('DELETE /v1/meeting/m-old')).toEqual([]);
  });

  it('a failed upload keeps the journal, offers "Повторить" and not the journal again', async () => {
    page.service.shell.handle('meeting_upload', () => Promise.reject('network: connection refused'));
    await offer();
    await press('Отправить');
    await vi.advanceTimersByTimeAsync(0);
    expect(phase()).toMatchObject({ kind: 'error', retry: true });
    expect(sent('journal_discard')).toEqual([]);
    // The journal is still on disk, but it is the controller's now: a later check does not offer it again.
    await act(() => useRecoveryStore.getState().check());
    expect(bannerText()).toBeNull();
  });

  it.each<[string, () => void, string]>([
    [
      'the journal is damaged',
      () => page.service.shell.handle('journal_recover', () => Promise.reject('journal_damaged')),
      'Запись повреждена, восстановить её нельзя',
    ],
    [
      'the service creates no meeting',
      () => page.service.route('POST /v1/meeting/initiate', () => ({ status: 503, json: { error: 'down' } })),
      '',
    ],
  ])('when %s, says why on the offer and keeps it', async (_name, breakIt, message) => {
    breakIt();
    await offer();
    await press('Отправить');
    const { error, journal, busy } = useRecoveryStore.getState();
    expect(journal).toEqual(JOURNAL);
    expect(busy).toBe(false);
    expect(error).toBeTruthy();
    if (message) expect(error).toBe(message);
    expect(bannerText()).toContain(error!);
    expect(phase()).toEqual({ kind: 'idle' });
    expect(sent('meeting_upload')).toEqual([]);
    expect(sent('journal_discard')).toEqual([]);
  });

  it('waits while a recording runs, and no recording starts while the recovered audio waits', async () => {
    await record('IN_PERSON', 2000);
    await offer();
    await press('Отправить');
    expect(useRecoveryStore.getState().error).toBe('Сначала завершите текущую запись');
    expect(sent('journal_recover')).toEqual([]);
    await act(() => session().stop());
    await vi.advanceTimersByTimeAsync(10_000);

    // Between the recovery and the upload a start (the note hotkey, say) is refused.
    const initiate = deferred<{ json: unknown }>();
    page.service.route('POST /v1/meeting/initiate', () => initiate.promise);
    await press('Отправить');
    expect(phase()).toEqual({ kind: 'preparing' });
    await session().start('VOICE_NOTE');
    expect(sent('meeting_start')).toHaveLength(1);
    initiate.resolve({ json: { meetingId: 'm9' } });
    await vi.advanceTimersByTimeAsync(0);
    expect(sent('meeting_upload').at(-1)).toMatchObject({ meetingId: 'm9' });
  });
});

describe('"Удалить"', () => {
  it('removes the journal and the meeting it had opened, then offers the next one', async () => {
    const older = { ...JOURNAL, id: '1765300000000', source: 'IN_PERSON' as const, meetingId: undefined };
    pending = [older, JOURNAL];
    await offer();
    expect(bannerText()).toContain('(встреча, 2:05)');
    await press('Удалить');
    expect(sent('journal_discard')).toEqual([{ id: older.id }]);
    expect(callsTo('DELETE /v1/meeting/m-old')).toEqual([]);
    expect(bannerText()).toContain('(созвон, 2:05)');
    await press('Удалить');
    expect(callsTo('DELETE /v1/meeting/m-old')).toHaveLength(1);
    expect(bannerText()).toBeNull();
    expect(sent('meeting_upload')).toEqual([]);
  });

  it('keeps the offer with the reason when the journal cannot be removed', async () => {
    page.service.shell.handle('journal_discard', () =>
      Promise.reject('cannot remove /x/1.vjr: Permission denied'),
    );
    await offer();
    await press('Удалить');
    expect(useRecoveryStore.getState()).toMatchObject({
      journal: JOURNAL,
      error: 'cannot remove /x/1.vjr: Permission denied',
    });
  });
});
