// The page's view of the account's links to outside services (Asana for tasks, Google Drive for the
// recordings), and the ways to link, relink and unlink them. Linking happens in the system browser;
// the service sends the browser back to vocadra://asana-connected or vocadra://google-drive-connected.
import { create } from 'zustand';
import { ApiError } from '../../shared/api/apiError';
import { apiRequest } from '../../shared/api/apiRequest';
import { openExternal, showNotification } from '../../shared/desktop';
import {
  ASANA_STATE_KEY,
  DRIVE_STATE_KEY,
  newLinkState,
  takeLinkState,
  type PendingLinkKey,
} from './pendingLink';

export interface AsanaLink {
  connected: boolean;
  asanaUserName?: string | null;
  asanaUserEmail?: string | null;
  needsReauth?: boolean;
  asanaAutoPush?: boolean;
  lastWorkspaceGid?: string | null;
  lastProjectGid?: string | null;
  lastProjectName?: string | null;
}

export interface DriveLink {
  connected: boolean;
  googleName?: string | null;
  googleEmail?: string | null;
  needsReauth?: boolean;
}

/** What the browser hands back when a linking finishes. */
export interface LinkReturn {
  state: string;
  link: string;
}

export interface IntegrationState {
  /** null before the first answer. */
  asana: AsanaLink | null;
  drive: DriveLink | null;
  loading: boolean;
  /** The service said linking is switched off on its side. */
  notConfigured: boolean;
  /** Asks the service for both links; a link whose request fails keeps its last known value. */
  refresh(): Promise<void>;
  /** Starts linking in the system browser (also the way to relink an expired link). */
  connectAsana(): Promise<void>;
  connectDrive(): Promise<void>;
  /** The browser came back; finishes the linking when the return belongs to one this page started. */
  finalizeAsanaCallback(params: LinkReturn): Promise<void>;
  finalizeDriveCallback(params: LinkReturn): Promise<void>;
  /** Shown at once; put back with a notification when the service does not take it. */
  setAsanaAutoPush(on: boolean): Promise<void>;
  disconnectAsanaNow(): Promise<void>;
  disconnectDriveNow(): Promise<void>;
}

interface Service {
  key: PendingLinkKey;
  path: string;
}

const ASANA: Service = { key: ASANA_STATE_KEY, path: '/v1/integrations/asana' };
const DRIVE: Service = { key: DRIVE_STATE_KEY, path: '/v1/integrations/google-drive' };

/** The service's ways of saying that linking is not set up on its side. */
export function isNotConfigured(error: unknown): boolean {
  if (!(error instanceof ApiError)) return false;
  return (
    error.statusCode === 503 ||
    error.code === 'service_unavailable' ||
    error.code === 'http_503' ||
    error.code.includes('oauth_disabled')
  );
}

// Only a web page is opened from the service's answer: the system handler would run anything else
// (a file, another program's scheme) without asking.
function webAddress(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  try {
    const url = new URL(value);
    return url.protocol === 'https:' || url.protocol === 'http:' ? url.href : null;
  } catch {
    return null;
  }
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

// Refreshes may overlap (the tab opening while a link return finishes); an answer older than one
// already shown must not bring back the earlier state, and `loading` lasts until the last one ends.
let started = 0;
let shown = 0;
let running = 0;

export const useIntegrationStore = create<IntegrationState>()((set, get) => {
  async function connect(service: Service): Promise<void> {
    set({ notConfigured: false });
    const appState = newLinkState(service.key);
    try {
      const answer = await apiRequest<unknown>(`${service.path}/start`, {
        method: 'POST',
        json: { appState },
      });
      const url = webAddress(isObject(answer) ? answer.authorizeUrl : undefined);
      if (url) await openExternal(url);
      else console.error('the link start answered without a web address to open');
    } catch (error) {
      if (isNotConfigured(error)) set({ notConfigured: true });
      else console.warn('linking could not start', error);
    }
  }

  async function finalize(service: Service, { state, link }: LinkReturn): Promise<void> {
    // Without a link token nothing can be finished; the pending state stays for the real return.
    if (!link) return;
    const pending = takeLinkState(service.key);
    if (pending === null || pending !== state) return;
    try {
      await apiRequest(`${service.path}/finalize`, { method: 'POST', json: { linkToken: link } });
    } catch (error) {
      console.warn('linking could not be finished', error);
    }
    // Whatever the finish said, the link status tells the truth.
    await get().refresh();
  }

  async function disconnect(service: Service): Promise<void> {
    try {
      await apiRequest(`${service.path}/disconnect`, { method: 'POST' });
    } catch (error) {
      console.warn('unlinking failed', error);
    }
    await get().refresh();
  }

  return {
    asana: null,
    drive: null,
    loading: false,
    notConfigured: false,

    async refresh() {
      const mine = ++started;
      running += 1;
      set({ loading: true });
      const [asana, drive] = await Promise.allSettled([
        apiRequest<AsanaLink>(ASANA.path),
        apiRequest<DriveLink>(DRIVE.path),
      ]);
      running -= 1;
      const fresh = mine > shown;
      if (fresh) shown = mine;
      set((s) => ({
        loading: running > 0,
        asana: fresh && asana.status === 'fulfilled' && isObject(asana.value) ? asana.value : s.asana,
        drive: fresh && drive.status === 'fulfilled' && isObject(drive.value) ? drive.value : s.drive,
      }));
    },

    connectAsana: () => connect(ASANA),
    connectDrive: () => connect(DRIVE),
    finalizeAsanaCallback: (params) => finalize(ASANA, params),
    finalizeDriveCallback: (params) => finalize(DRIVE, params),
    disconnectAsanaNow: () => disconnect(ASANA),
    disconnectDriveNow: () => disconnect(DRIVE),

    async setAsanaAutoPush(on) {
      const link = get().asana;
      if (!link) {
        try {
          await apiRequest(ASANA.path, { method: 'PATCH', json: { asanaAutoPush: on } });
        } catch (error) {
          console.warn('the Asana auto-send setting was not stored', error);
        }
        await get().refresh();
        return;
      }
      const before = link.asanaAutoPush === true;
      set((s) => ({ asana: s.asana && { ...s.asana, asanaAutoPush: on } }));
      try {
        const answer = await apiRequest<unknown>(ASANA.path, {
          method: 'PATCH',
          json: { asanaAutoPush: on },
        });
        if (isObject(answer)) set((s) => ({ asana: s.asana && { ...s.asana, ...answer } }));
      } catch {
        // Put back only what this switch set; a later flip owns the value now.
        set((s) => ({
          asana: s.asana && s.asana.asanaAutoPush === on ? { ...s.asana, asanaAutoPush: before } : s.asana,
        }));
        await showNotification(
          'Не удалось сохранить настройку Asana',
          'Проверьте интернет и попробуйте снова.',
        );
      }
    },
  };
});

/** Whether Asana is linked, as far as the page knows. */
export function asanaConnected(): boolean {
  return useIntegrationStore.getState().asana?.connected === true;
}

/** For tests: the store as a fresh page has it. */
export function resetIntegrationsForTest(): void {
  started = 0;
  shown = 0;
  running = 0;
  useIntegrationStore.setState({ asana: null, drive: null, loading: false, notConfigured: false });
}
