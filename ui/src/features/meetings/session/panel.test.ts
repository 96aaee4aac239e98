// What the recording panel is told and what its buttons do: the state built from the session and the
// two integration stores, when it is published, when the panel window is shown or hidden, the tray
// along a whole cycle, and the Asana switch.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { trayState } from '../../../shared/trayState';
import { useIntegrationStore, useProfileStore } from '../../integrations';
import type { MeetingSessionState, SessionPhase } from '../types';
import { recPanelState } from './panelState';
import { useMeetingSessionStore } from './sessionStore';
import {
  STOP_RESULT,
  callsTo,
  fire,
  page,
  profile,
  record,
  recordAndSend,
  session,
  setUpPage,
  settle,
  tearDownPage,
} from './testSession';

type Session = Pick<MeetingSessionState, 'phase' | 'paused' | 'elapsedMs' | 'checkInSecondsLeft'>;

describe('the panel state', () => {
  const profiles = {
    selectedProfile: () => profile('home', { isDefault: true, asanaAutoPush: true }),
    defaultProfileId: 'home',
  };
  const asana = { asana: { connected: true } };
  const running: Session = { phase: { kind: 'idle' }, paused: true, elapsedMs: 5400, checkInSecondsLeft: 12 };
  const at = (phase: SessionPhase, extra: Partial<Session> = {}) =>
    recPanelState({ ...running, phase, ...extra }, profiles, asana);
  const shared = { asanaConnected: true, asanaAutoPush: true, profileName: null };

  it.each<[string, SessionPhase, object]>([
    [
      'idle',
      { kind: 'idle' },
      {
        visible: false,
        kind: 'idle',
        source: null,
        elapsedMs: 0,
        paused: false,
        progress: 0,
        asanaEligible: false,
      },
    ],
    [
      'preparing',
      { kind: 'preparing' },
      {
        visible: false,
        kind: 'idle',
        source: null,
        elapsedMs: 0,
        paused: false,
        progress: 0,
        asanaEligible: false,
      },
    ],
    [
      'error',
      { kind: 'error', message: 'x', retry: true },
      {
        visible: false,
        kind: 'idle',
        source: null,
        elapsedMs: 0,
        paused: false,
        progress: 0,
        asanaEligible: false,
      },
    ],
    [
      'a call',
      { kind: 'recording', source: 'CALL', meetingId: 'm' },
      {
        visible: true,
        kind: 'recording',
        source: 'CALL',
        elapsedMs: 5000, // the whole seconds the panel shows
        paused: true,
        progress: 0,
        checkInSecondsLeft: 12,
        asanaEligible: true,
      },
    ],
    [
      'an in-person meeting',
      { kind: 'recording', source: 'IN_PERSON', meetingId: 'm' },
      {
        visible: true,
        kind: 'recording',
        source: 'IN_PERSON',
        elapsedMs: 5000, // the whole seconds the panel shows
        paused: true,
        progress: 0,
        checkInSecondsLeft: 12,
        asanaEligible: true,
      },
    ],
    [
      'a note',
      { kind: 'recording', source: 'VOICE_NOTE', meetingId: 'm' },
      {
        visible: true,
        kind: 'recording',
        source: 'VOICE_NOTE',
        elapsedMs: 5000, // the whole seconds the panel shows
        paused: true,
        progress: 0,
        checkInSecondsLeft: 12,
        asanaEligible: false,
      },
    ],
    [
      'the countdown',
      { kind: 'countdown', source: 'IN_PERSON', meetingId: 'm', stop: STOP_RESULT, secondsLeft: 3 },
      {
        visible: true,
        kind: 'countdown',
        source: 'IN_PERSON',
        elapsedMs: 0,
        paused: false,
        progress: 0,
        secondsLeft: 3,
        asanaEligible: false,
      },
    ],
    [
      'the upload',
      { kind: 'uploading', progress: 33 },
      {
        visible: true,
        kind: 'uploading',
        source: null,
        elapsedMs: 0,
        paused: false,
        progress: 33,
        asanaEligible: false,
      },
    ],
    [
      'the processing',
      { kind: 'processing', meetingId: 'm', status: 'QUEUED', progress: 15, estimatedReadyAt: null },
      {
        visible: true,
        kind: 'processing',
        source: null,
        elapsedMs: 0,
        paused: false,
        progress: 15,
        asanaEligible: false,
      },
    ],
  ])('during %s', (_, phase, expected) => {
    expect(at(phase)).toStrictEqual({ ...shared, ...expected });
  });

  it('leaves the check-in out when none is pending', () => {
    expect(
      at({ kind: 'recording', source: 'CALL', meetingId: 'm' }, { checkInSecondsLeft: 0 }),
    ).not.toHaveProperty('checkInSecondsLeft');
  });

  it.each([
    ['the default profile', profile('home', { isDefault: true }), 'home', null],
    ['the profile the answer names as default', profile('home'), 'home', null],
    ['another profile', profile('work', { name: 'Работа', asanaAutoPush: true }), 'home', 'Работа'],
    ['no profile at all', null, null, null],
  ])('names %s', (_, selected, defaultProfileId, name) => {
    const state = recPanelState(
      running,
      { selectedProfile: () => selected, defaultProfileId },
      { asana: null },
    );
    expect(state.profileName).toBe(name);
    expect(state.asanaAutoPush).toBe(selected?.asanaAutoPush === true);
    expect(state.asanaConnected).toBe(false);
  });
});

describe('publishing to the panel', () => {
  beforeEach(setUpPage);
  afterEach(tearDownPage);

  it('sends a state after every change of the session, the profiles and the Asana link', async () => {
    // The installation asked for the Asana link.
    expect(callsTo('GET /v1/integrations/asana')).toHaveLength(1);
    expect(page.panel.at(-1)).toMatchObject({ visible: false, asanaConnected: true });
    await record('CALL', 2000);
    // Once a second, as the clock on the panel changes, and never the same state twice in a row.
    expect(page.panel.filter((s) => s.kind === 'recording').map((s) => s.elapsedMs)).toEqual([0, 1000, 2000]);
    const sent = page.panel.length;
    session().pause();
    session().resume();
    expect(page.panel.slice(sent).map((s) => s.paused)).toEqual([true, false]);
    useProfileStore.getState().select('work');
    expect(page.panel.at(-1)).toMatchObject({ profileName: 'Работа', elapsedMs: 2000 });
    useIntegrationStore.setState({ asana: { connected: false } });
    expect(page.panel.at(-1)).toMatchObject({ asanaConnected: false });
  });

  it('shows the panel window when a cycle begins and hides it when it ends, once each', async () => {
    expect(page.panelSyncs).toEqual([false]);
    await recordAndSend('CALL');
    await vi.advanceTimersByTimeAsync(5000);
    expect(page.panelSyncs).toEqual([false, true]);
    session().cancelUpload();
    expect(page.panelSyncs).toEqual([false, true, false]);
  });

  it('moves the tray along a cycle, failures included', async () => {
    const seen: string[] = [];
    useMeetingSessionStore.subscribe(() => {
      if (seen.at(-1) !== trayState.winner()) seen.push(trayState.winner());
    });
    page.service.shell.handle('meeting_upload', () => Promise.reject('Чанк 1/1: timeout'));
    await recordAndSend('CALL');
    page.service.shell.handle('meeting_upload', () => ({ totalChunks: 1 }));
    await session().retryUpload();
    page.statuses = [{ json: { status: 'DONE' } }];
    await vi.advanceTimersByTimeAsync(5000);
    expect(seen).toEqual(['idle', 'recording', 'processing', 'error', 'processing', 'idle']);
  });
});

describe('the Asana switch', () => {
  beforeEach(setUpPage);
  afterEach(tearDownPage);

  const autoPush = (id: string) =>
    useProfileStore.getState().profiles.find((p) => p.id === id)?.asanaAutoPush;

  it('turns auto-send on for the selected profile at once and keeps it when the service stores it', async () => {
    page.service.route('PATCH /v1/profiles/work', (call) => ({
      json: { ...profile('work'), ...(call.body as object) },
    }));
    useProfileStore.getState().select('work');
    await record('CALL', 200);
    page.service.shell.emit('meeting:control', { action: 'autopush', value: true });
    expect(autoPush('work')).toBe(true);
    expect(page.panel.at(-1)).toMatchObject({ asanaAutoPush: true });
    await settle();
    expect(callsTo('PATCH /v1/profiles/work').map((c) => c.body)).toEqual([{ asanaAutoPush: true }]);
    expect(autoPush('work')).toBe(true);
    expect(page.notes).toEqual([]);
  });

  it('puts the old value back and says so when the service cannot store it', async () => {
    page.service.route('PATCH /v1/profiles/home', () => ({ status: 500 }));
    await fire('meeting:control', { action: 'autopush', value: true });
    expect(callsTo('PATCH /v1/profiles/home')).toHaveLength(1);
    expect(autoPush('home')).toBe(false);
    expect(page.panel.at(-1)).toMatchObject({ asanaAutoPush: false });
    expect(page.notes).toEqual([
      ['Не удалось сохранить настройку Asana', 'Проверьте интернет и попробуйте снова.'],
    ]);
  });

  it('does nothing without a profile, and unknown actions are ignored', async () => {
    useProfileStore.setState({ profiles: [], defaultProfileId: null, selectedId: null });
    await fire('meeting:control', { action: 'autopush', value: true });
    await fire('meeting:control', { action: 'explode' });
    await fire('meeting:control', null);
    expect(page.service.calls.filter((c) => c.method === 'PATCH')).toEqual([]);
    expect(session().phase.kind).toBe('idle');
  });
});
