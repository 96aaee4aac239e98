import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { settle, type Reply, type TestService } from '../../shared/api/testService';
import { deferred, removeTestShell } from '../../shared/testShell';
import { dispatchDeepLink } from '../frame';
import { integrationLinkReturns } from './index';
import { isNotConfigured, useIntegrationStore } from './integrationStore';
import { ASANA_STATE_KEY, DRIVE_STATE_KEY } from './pendingLink';
import { asanaLinked, installIntegrationsService } from './testIntegrations';

let service: TestService;
beforeEach(async () => {
  service = await installIntegrationsService();
});
afterEach(removeTestShell);

const store = () => useIntegrationStore.getState();
const settled = async () => {
  for (let i = 0; i < 10; i += 1) await settle();
};

const SERVICES = [
  {
    name: 'Asana',
    key: ASANA_STATE_KEY,
    path: '/v1/integrations/asana',
    connect: () => store().connectAsana(),
    finalize: (state: string, link: string) => store().finalizeAsanaCallback({ state, link }),
  },
  {
    name: 'Google Drive',
    key: DRIVE_STATE_KEY,
    path: '/v1/integrations/google-drive',
    connect: () => store().connectDrive(),
    finalize: (state: string, link: string) => store().finalizeDriveCallback({ state, link }),
  },
] as const;

describe.each(SERVICES)('linking $name', ({ key, path, connect, finalize }) => {
  it('stores a fresh 24-digit state, sends it and opens the consent page in the browser', async () => {
    const random = vi.spyOn(crypto, 'getRandomValues');
    service.route(`POST ${path}/start`, () => ({ json: { authorizeUrl: 'https://consent.test/a?x=1' } }));
    await connect();
    expect((random.mock.calls[0]![0] as Uint8Array).length).toBe(12);
    const state = localStorage.getItem(key);
    expect(state).toMatch(/^[0-9a-f]{24}$/);
    expect(service.callsTo(`POST ${path}/start`).map((c) => c.body)).toStrictEqual([{ appState: state }]);
    expect(service.shell.argsOf('shell:opener.open_url')).toStrictEqual([
      { url: 'https://consent.test/a?x=1' },
    ]);
  });

  it.each([
    ['another state', 'stored', 'other', 'L1', false, null],
    ['no stored state', null, 'whatever', 'L1', false, null],
    ['no link token', 'stored', 'stored', '', false, 'stored'],
    ['the stored state', 'stored', 'stored', 'L1', true, null],
  ])('a return with %s', async (_, stored, returned, link, finishes, left) => {
    if (stored !== null) localStorage.setItem(key, stored);
    service.route(`POST ${path}/finalize`, () => ({ status: 204 }));
    await finalize(returned, link);
    expect(service.callsTo(`POST ${path}/finalize`).map((c) => c.body)).toStrictEqual(
      finishes ? [{ linkToken: 'L1' }] : [],
    );
    // Only a finished linking reads the status again.
    expect(service.callsTo(`GET ${path}`)).toHaveLength(finishes ? 1 : 0);
    expect(localStorage.getItem(key)).toBe(left);
  });

  it('a finish the service refuses still reads the status, and says nothing', async () => {
    localStorage.setItem(key, 'abc');
    service.route(`POST ${path}/finalize`, () => ({ status: 400, json: { code: 'bad_link', message: 'x' } }));
    service.route(`GET ${path}`, () => ({ json: { connected: false } }));
    await expect(finalize('abc', 'L1')).resolves.toBeUndefined();
    expect(service.callsTo(`GET ${path}`)).toHaveLength(1);
    expect(service.shell.argsOf('shell:notification.show')).toStrictEqual([]);
  });
});

describe('the link returns', () => {
  it('reach the store through the page’s deep links', async () => {
    localStorage.setItem(ASANA_STATE_KEY, 'a1');
    localStorage.setItem(DRIVE_STATE_KEY, 'd1');
    service.route('POST /v1/integrations/asana/finalize', () => ({ status: 204 }));
    service.route('POST /v1/integrations/google-drive/finalize', () => ({ status: 204 }));
    const handlers = { auth: vi.fn(), ...integrationLinkReturns };
    dispatchDeepLink('vocadra://asana-connected?state=a1&link=LA', handlers);
    dispatchDeepLink('vocadra://google-drive-connected?state=d1&link=LD', handlers);
    await settled();
    expect([
      service.callsTo('POST /v1/integrations/asana/finalize').map((c) => c.body),
      service.callsTo('POST /v1/integrations/google-drive/finalize').map((c) => c.body),
    ]).toStrictEqual([[{ linkToken: 'LA' }], [{ linkToken: 'LD' }]]);
  });
});

describe('a start the service refuses', () => {
  it.each([
    ['503 with any code', { status: 503, json: { code: 'busy', message: 'x' } }, true],
    ['service_unavailable', { status: 500, json: { code: 'service_unavailable', message: 'x' } }, true],
    ['503 without a body', { status: 503, text: 'down' }, true],
    [
      'a code naming oauth_disabled',
      { status: 400, json: { code: 'asana_oauth_disabled', message: 'x' } },
      true,
    ],
    ['another failure', { status: 500, json: { code: 'internal', message: 'x' } }, false],
  ] as [string, Reply, boolean][])('%s → not configured: %s', async (_, reply, notConfigured) => {
    useIntegrationStore.setState({ notConfigured: !notConfigured });
    service.route('POST /v1/integrations/asana/start', () => reply);
    await store().connectAsana();
    expect(store().notConfigured).toBe(notConfigured);
    expect(service.shell.argsOf('shell:opener.open_url')).toStrictEqual([]);
  });

  it('with no answer at all is not a missing set-up', async () => {
    service.route('POST /v1/integrations/google-drive/start', () => Promise.reject(new Error('offline')));
    await store().connectDrive();
    expect(store().notConfigured).toBe(false);
    expect(isNotConfigured('offline')).toBe(false);
  });

  it('opens nothing but a web page', async () => {
    service.route('POST /v1/integrations/asana/start', () => ({
      json: { authorizeUrl: 'file:///etc/passwd' },
    }));
    await store().connectAsana();
    expect(service.shell.argsOf('shell:opener.open_url')).toStrictEqual([]);
  });
});

describe('the link status', () => {
  it('keeps the last known link when its request fails', async () => {
    service.route('GET /v1/integrations/asana', () => ({ json: asanaLinked }));
    service.route('GET /v1/integrations/google-drive', () => ({
      json: { connected: true, googleName: 'G' },
    }));
    await store().refresh();
    service.route('GET /v1/integrations/asana', () => Promise.reject(new Error('offline')));
    service.route('GET /v1/integrations/google-drive', () => ({ json: { connected: false } }));
    await store().refresh();
    expect([store().asana?.connected, store().drive?.connected, store().loading]).toStrictEqual([
      true,
      false,
      false,
    ]);
  });

  it('an answer that arrives after a later one does not bring back the older status', async () => {
    const first = deferred<Reply>();
    const answers = [first.promise, Promise.resolve<Reply>({ json: asanaLinked })];
    service.route('GET /v1/integrations/asana', () => answers.shift()!);
    service.route('GET /v1/integrations/google-drive', () => ({ json: { connected: false } }));
    const older = store().refresh();
    await store().refresh();
    expect(store().loading).toBe(true);
    first.resolve({ json: { connected: false } });
    await older;
    expect([store().asana?.connected, store().loading]).toStrictEqual([true, false]);
  });

  it('disconnects without asking and shows what the service then says', async () => {
    useIntegrationStore.setState({ asana: asanaLinked });
    service.route('POST /v1/integrations/asana/disconnect', () => Promise.reject(new Error('offline')));
    service.route('GET /v1/integrations/asana', () => ({ json: { connected: false } }));
    await store().disconnectAsanaNow();
    expect(service.callsTo('POST /v1/integrations/asana/disconnect')).toHaveLength(1);
    expect(store().asana).toStrictEqual({ connected: false });
  });
});

describe('the Asana auto-send switch', () => {
  it('shows the new value at once and keeps what the service answers', async () => {
    useIntegrationStore.setState({ asana: { ...asanaLinked, asanaAutoPush: true } });
    const answer = deferred<Reply>();
    service.route('PATCH /v1/integrations/asana', () => answer.promise);
    const done = store().setAsanaAutoPush(false);
    expect(store().asana?.asanaAutoPush).toBe(false);
    answer.resolve({ json: { asanaAutoPush: false, lastProjectName: 'Sprint' } });
    await done;
    expect(store().asana).toMatchObject({ asanaAutoPush: false, lastProjectName: 'Sprint', connected: true });
    expect(service.callsTo('PATCH /v1/integrations/asana').map((c) => c.body)).toStrictEqual([
      { asanaAutoPush: false },
    ]);
  });

  it('puts the old value back and says so when the service cannot be reached', async () => {
    useIntegrationStore.setState({ asana: { ...asanaLinked, asanaAutoPush: true } });
    service.route('PATCH /v1/integrations/asana', () => Promise.reject(new Error('offline')));
    await store().setAsanaAutoPush(false);
    expect(store().asana?.asanaAutoPush).toBe(true);
    expect(service.shell.argsOf('shell:notification.show')).toStrictEqual([
      { title: 'Не удалось сохранить настройку Asana', body: 'Проверьте интернет и попробуйте снова.' },
    ]);
  });

  it('before any link is known only sends the value and reads the status', async () => {
    service.route('PATCH /v1/integrations/asana', () => ({ status: 500, json: { code: 'x', message: 'x' } }));
    service.route('GET /v1/integrations/asana', () => ({ json: { ...asanaLinked, asanaAutoPush: false } }));
    await store().setAsanaAutoPush(true);
    expect(service.callsTo('PATCH /v1/integrations/asana')).toHaveLength(1);
    expect(store().asana?.asanaAutoPush).toBe(false);
    expect(service.shell.argsOf('shell:notification.show')).toStrictEqual([]);
  });
});
