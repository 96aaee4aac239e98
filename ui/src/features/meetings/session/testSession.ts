// The controller's tests share one stand-in page: a fake service behind a fake shell that answers the
// meeting commands, the injected list, record and panel services recorded in arrays, two routing
// profiles and a linked Asana account. Each test changes only what its case is about.
import { vi } from 'vitest';
import { installTestService, type Reply, type TestService } from '../../../shared/api/testService';
import { loadTokens } from '../../../shared/api/tokens';
import { removeTestShell } from '../../../shared/testShell';
import { setTextPlatformForTest } from '../../../shared/platformText';
import { useIntegrationStore, useProfileStore, type RoutingProfile } from '../../integrations';
import { DEFAULT_SETTINGS, useSettingsStore } from '../../settings';
import type { MeetingListItem, MeetingRecording, MeetingSource, RecPanelState } from '../types';
import { installMeetingSession, resetMeetingSessionForTests } from './install';
import { useMeetingSessionStore } from './sessionStore';

export const profile = (id: string, extra: Partial<RoutingProfile> = {}): RoutingProfile => ({
  id,
  name: id,
  isDefault: false,
  sortOrder: 1,
  storageMode: 'LOCAL',
  asanaAutoPush: false,
  asanaProjectMode: 'EXISTING',
  asanaWorkspaceGid: null,
  asanaProjectGid: null,
  asanaProjectName: null,
  asanaNewProjectName: null,
  asanaTeamGid: null,
  ...extra,
});

export const STOP_RESULT: MeetingRecording = {
  durationSec: 12.6,
  fileSize: 403_244,
  channelLayout: 'stereo',
  sampleRate: 16000,
  journalId: '1765000000000',
};

export interface Page {
  service: TestService;
  notes: [string, string][];
  panel: RecPanelState[];
  panelSyncs: boolean[];
  upserts: MeetingListItem[];
  patches: { source: MeetingSource; id: string; fields: Partial<MeetingListItem> }[];
  finished: string[];
  /** Status answers in order, one per poll; the last one repeats. */
  statuses: Reply[];
  /** meetingId of each initiate answer in order. */
  meetingIds: string[];
}

export let page: Page;

export const session = () => useMeetingSessionStore.getState();
export const phase = () => session().phase;
/** Lets every pending promise of the page run. */
export const settle = () => vi.advanceTimersByTimeAsync(0);
export const fire = async (event: string, payload?: unknown) => {
  page.service.shell.emit(event, payload);
  await settle();
};
export const sent = (cmd: string) => page.service.shell.argsOf(cmd);
export const callsTo = (key: string) => page.service.callsTo(key);

export async function setUpPage(): Promise<void> {
  vi.useFakeTimers();
  resetMeetingSessionForTests();
  useSettingsStore.setState({ ...DEFAULT_SETTINGS, meetingConsentGiven: true });
  useProfileStore.setState({
    profiles: [profile('home', { isDefault: true, name: 'Основной' }), profile('work', { name: 'Работа' })],
    defaultProfileId: 'home',
    selectedId: null,
  });
  useIntegrationStore.setState({ asana: null, drive: null, loading: false });
  const ids = ['m1', 'm2', 'm3', 'm4'];
  page = {
    service: null as unknown as TestService,
    notes: [],
    panel: [],
    panelSyncs: [],
    upserts: [],
    patches: [],
    finished: [],
    statuses: [{ json: { status: 'TRANSCRIBING', progress: 40 } }],
    meetingIds: [...ids],
  };
  const routes: Record<string, (call: { path: string }) => Reply> = {
    'POST /v1/meeting/initiate': () => ({ json: { meetingId: page.meetingIds.shift(), maxChunkSize: 0 } }),
    'POST /v1/auth/refresh': () => ({ json: { accessToken: 'access-2', refreshToken: 'refresh-2' } }),
    'GET /v1/integrations/asana': () => ({ json: { connected: true, asanaAutoPush: false } }),
    'GET /v1/integrations/google-drive': () => ({ json: { connected: false } }),
  };
  for (const id of ids) {
    routes[`POST /v1/meeting/${id}/finalize`] = () => ({
      json: { estimatedReadyAt: '2030-01-01T10:00:00Z' },
    });
    routes[`GET /v1/meeting/${id}/status`] = () =>
      (page.statuses.length > 1 ? page.statuses.shift() : page.statuses[0])!;
    routes[`DELETE /v1/meeting/${id}`] = () => ({ status: 204 });
  }
  page.service = installTestService({
    storedTokens: JSON.stringify({ accessToken: 'access-1', refreshToken: 'refresh-1' }),
    routes,
    commands: {
      meeting_start: () => null,
      meeting_pause: () => null,
      meeting_resume: () => null,
      meeting_stop: () => STOP_RESULT,
      meeting_upload: () => ({ totalChunks: 3 }),
      meeting_cancel_upload: () => null,
      meeting_save_audio: () => null,
      journal_discard: () => null,
      journal_set_meeting: () => null,
    },
  });
  await loadTokens();
  page.service.shell.listen('meeting:rec', (state) => page.panel.push(state as RecPanelState));
  installMeetingSession({
    upsertMeeting: (item) => page.upserts.push(item),
    patchMeeting: (source, id, fields) => page.patches.push({ source, id, fields }),
    finishRecord: async (id) => void page.finished.push(id),
    syncPanel: (visible) => page.panelSyncs.push(visible),
    notify: (title, body) => void page.notes.push([title, body]),
  });
  await settle();
}

export function tearDownPage(): void {
  resetMeetingSessionForTests();
  setTextPlatformForTest();
  removeTestShell();
  vi.useRealTimers();
}

/** Starts a recording and lets `ms` of it pass. */
export async function record(source: MeetingSource = 'CALL', ms = 12_000): Promise<void> {
  await session().start(source);
  await vi.advanceTimersByTimeAsync(ms);
}

/** Records, stops and lets the send countdown run out: the upload has begun (or ended). */
export async function recordAndSend(source: MeetingSource = 'CALL'): Promise<void> {
  await record(source);
  await session().stop();
  await vi.advanceTimersByTimeAsync(source === 'VOICE_NOTE' ? 0 : 5000);
}
