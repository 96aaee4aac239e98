// The pages reach the backend only through typed wrapper modules, and the backend's dispatcher keeps
// the list of the commands it answers in shared/backendCommands.json. This drives every wrapper
// through a recording stand-in for the shell, so a misspelt, missing or stale command name fails
// here rather than as an "unknown command" at run time.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import dispatcherCommands from './shared/backendCommands.json';
import { installTestShell, removeTestShell, type CommandHandler, type TestShell } from './shared/testShell';

// A wrapper module is any module that takes `invoke` from the bridge (ESLint allows no other module
// to). They are found by reading the sources, so a new one cannot be left out of the table below.
const sources = import.meta.glob<string>(['./**/*.{ts,tsx}', '!./**/*.test.{ts,tsx}'], {
  query: '?raw',
  import: 'default',
  eager: true,
});
const loaders = import.meta.glob<Record<string, unknown>>(['./**/*.ts', '!./**/*.test.ts']);

const TAKES_INVOKE =
  /import\s*(?:\{[^}]*\binvoke\b[^}]*\}|\*\s*as\s+\w+)\s*from\s*'(?:\.{1,2}\/)+(?:shared\/)?bridge'/;

const wrapperModules = Object.entries(sources)
  .filter(([path, text]) => path !== './shared/bridge.ts' && TAKES_INVOKE.test(text))
  .map(([path]) => path)
  .sort();

// What the stand-in answers, where a wrapper needs more than null to finish its work.
const ANSWERS: Record<string, CommandHandler> = {
  ping: () => 'pong',
  get_hw_hash: () => 'hw-hash',
  list_input_devices: () => ['Микрофон'],
  stop_recording: () => ({ durationSec: 1.5, sampleRate: 48000 }),
  meeting_stop: () => ({ durationSec: 60, fileSize: 3840044, channelLayout: 'stereo', sampleRate: 16000 }),
  meeting_upload: () => ({ totalChunks: 2 }),
  audio_stats: () => ({ count: 1, bytes: 3840044 }),
  'shell:app.info': () => ({
    name: 'Vocadra',
    version: '1.0.0',
    identifier: 'ru.vocadra.app',
    shellVersion: '1.0.0',
    apiOrigin: 'https://api.example.test',
    siteOrigin: 'https://example.test',
  }),
  'shell:os.info': () => ({ type: 'linux', version: '6.1', locale: 'ru-RU' }),
  'shell:notification.permission': () => 'granted',
  'shell:notification.request_permission': () => 'granted',
  'shell:deep_link.current': () => [],
  'shell:http.send': ({ url }) => ({ id: 7, status: 200, statusText: 'OK', url, headers: [] }),
  'shell:http.read': () => ({ done: true }),
  'shell:store.get': () => ({ exists: true, value: 1 }),
  'shell:updater.check': () => UPDATE,
};

const UPDATE = {
  version: '1.1.0',
  currentVersion: '1.0.0',
  notes: '',
  pubDate: '2026-01-01T00:00:00Z',
  url: 'https://example.test/vocadra-1.1.0',
};

interface Drive<M = Record<string, unknown>> {
  /** Calls the export the way a page would. */
  call(m: M): unknown;
  /** The commands it sends, in the order they are first sent. */
  sends: string[];
}

/** One module's rows, typed against the module so a changed signature shows up here too. */
const rows = <M>(drives: Record<string, Drive<M>>) => drives as unknown as Record<string, Drive>;

// Keyed by module, then by export; a class is driven method by method, as "Class.static" and
// "Class#method".
const TABLE: Record<string, Record<string, Drive>> = {
  './features/calls/commands.ts': rows<typeof import('./features/calls/commands')>({
    detectCall: { call: (m) => m.detectCall(), sends: ['detect_call'] },
  }),
  './features/dictation/commands.ts': rows<typeof import('./features/dictation/commands')>({
    startRecording: { call: (m) => m.startRecording(), sends: ['start_recording'] },
    stopRecording: { call: (m) => m.stopRecording(), sends: ['stop_recording'] },
    dictate: {
      call: (m) => m.dictate({ apiBase: 'https://api.example.test', accessToken: 'a', hwHash: 'h' }),
      sends: ['dictate'],
    },
    cancelDictation: { call: (m) => m.cancelDictation(), sends: ['dictate_cancel'] },
    paste: { call: (m) => m.paste('текст'), sends: ['paste'] },
    startHotkey: {
      call: (m) => m.startHotkey({ kind: 'modifier', key: 'ralt', label: 'Правый Alt' }, 'push', 'dictation'),
      sends: ['start_hotkey'],
    },
    stopHotkey: { call: (m) => m.stopHotkey('note'), sends: ['stop_hotkey'] },
    setHotkeyPaused: { call: (m) => m.setHotkeyPaused(true), sends: ['set_hotkey_paused'] },
    listInputDevices: { call: (m) => m.listInputDevices(), sends: ['list_input_devices'] },
    setInputDevice: { call: (m) => m.setInputDevice('Микрофон'), sends: ['set_input_device'] },
    probeMicrophone: { call: (m) => m.probeMicrophone(), sends: ['probe_microphone'] },
    prewarmAudio: { call: (m) => m.prewarmAudio(), sends: ['prewarm_audio'] },
  }),
  './features/dictation/keptCommands.ts': rows<typeof import('./features/dictation/keptCommands')>({
    keepDictation: {
      call: (m) => m.keepDictation('acc-1', 'Нет сети', { language: 'ru' }),
      sends: ['kept_dictation_keep'],
    },
    listKeptDictations: { call: (m) => m.listKeptDictations('acc-1'), sends: ['kept_dictations_list'] },
    deleteKeptDictation: {
      call: (m) => m.deleteKeptDictation('acc-1', 'id-1'),
      sends: ['kept_dictation_delete'],
    },
  }),
  './features/meetings/commands.ts': rows<typeof import('./features/meetings/commands')>({
    meetingStart: { call: (m) => m.meetingStart('CALL'), sends: ['meeting_start'] },
    meetingPause: { call: (m) => m.meetingPause(), sends: ['meeting_pause'] },
    meetingResume: { call: (m) => m.meetingResume(), sends: ['meeting_resume'] },
    meetingStop: { call: (m) => m.meetingStop(), sends: ['meeting_stop'] },
    meetingUpload: {
      call: (m) =>
        m.meetingUpload({
          apiBase: 'https://api.example.test',
          accessToken: 'a',
          meetingId: 'm1',
          maxChunkSize: 1,
        }),
      sends: ['meeting_upload'],
    },
    meetingCancelUpload: { call: (m) => m.meetingCancelUpload(), sends: ['meeting_cancel_upload'] },
    meetingSaveAudio: { call: (m) => m.meetingSaveAudio('m1'), sends: ['meeting_save_audio'] },
    audioStats: { call: (m) => m.audioStats(), sends: ['audio_stats'] },
    clearAudio: { call: (m) => m.clearAudio(), sends: ['clear_audio'] },
    evictAudio: { call: (m) => m.evictAudio(604800), sends: ['evict_audio'] },
    journalSetMeeting: { call: (m) => m.journalSetMeeting('m1'), sends: ['journal_set_meeting'] },
    journalPending: { call: (m) => m.journalPending(), sends: ['journal_pending'] },
    journalRecover: { call: (m) => m.journalRecover('1765000000000'), sends: ['journal_recover'] },
    journalDiscard: { call: (m) => m.journalDiscard('1765000000000'), sends: ['journal_discard'] },
  }),
  './shared/api/deviceHash.ts': rows<typeof import('./shared/api/deviceHash')>({
    deviceHash: { call: (m) => m.deviceHash(), sends: ['get_hw_hash'] },
  }),
  './shared/api/tokens.ts': rows<typeof import('./shared/api/tokens')>({
    asTokenPair: { call: (m) => m.asTokenPair({ accessToken: 'a', refreshToken: 'r' }), sends: [] },
    loadTokens: { call: (m) => m.loadTokens(), sends: ['tokens_get'] },
    getTokens: { call: (m) => m.getTokens(), sends: [] },
    setTokens: { call: (m) => m.setTokens({ accessToken: 'a', refreshToken: 'r' }), sends: ['tokens_set'] },
    clearTokens: { call: (m) => m.clearTokens(), sends: ['tokens_clear'] },
  }),
  './shared/app.ts': rows<typeof import('./shared/app')>({
    appInfo: { call: (m) => m.appInfo(), sends: ['shell:app.info'] },
    getName: { call: (m) => m.getName(), sends: ['shell:app.info'] },
    getVersion: { call: (m) => m.getVersion(), sends: ['shell:app.info'] },
    getIdentifier: { call: (m) => m.getIdentifier(), sends: ['shell:app.info'] },
    getServiceOrigins: { call: (m) => m.getServiceOrigins(), sends: ['shell:app.info'] },
  }),
  './shared/autostart.ts': rows<typeof import('./shared/autostart')>({
    isEnabled: { call: (m) => m.isEnabled(), sends: ['shell:autostart.is_enabled'] },
    enable: { call: (m) => m.enable(), sends: ['shell:autostart.enable'] },
    disable: { call: (m) => m.disable(), sends: ['shell:autostart.disable'] },
  }),
  './shared/deepLink.ts': rows<typeof import('./shared/deepLink')>({
    getCurrent: { call: (m) => m.getCurrent(), sends: ['shell:deep_link.current'] },
    onDeepLink: { call: (m) => m.onDeepLink(() => {})(), sends: [] },
  }),
  './shared/diagnostics.ts': rows<typeof import('./shared/diagnostics')>({
    ping: { call: (m) => m.ping(), sends: ['ping'] },
    frontendLog: { call: (m) => m.frontendLog('строка'), sends: ['frontend_log'] },
  }),
  './shared/http.ts': rows<typeof import('./shared/http')>({
    shellFetch: {
      // A body to read, then a HEAD, whose response the shell is told to drop at once.
      call: async (m) => {
        await (await m.shellFetch('https://api.example.test/v1/x')).text();
        await m.shellFetch('https://api.example.test/v1/x', { method: 'HEAD' });
      },
      sends: ['shell:http.send', 'shell:http.read', 'shell:http.cancel'],
    },
  }),
  './shared/notification.ts': rows<typeof import('./shared/notification')>({
    isPermissionGranted: { call: (m) => m.isPermissionGranted(), sends: ['shell:notification.permission'] },
    requestPermission: {
      call: (m) => m.requestPermission(),
      sends: ['shell:notification.request_permission'],
    },
    sendNotification: {
      call: (m) => m.sendNotification({ title: 'Готово' }),
      sends: ['shell:notification.show'],
    },
  }),
  './shared/opener.ts': rows<typeof import('./shared/opener')>({
    openUrl: { call: (m) => m.openUrl('https://example.test/'), sends: ['shell:opener.open_url'] },
    revealItemInDir: { call: (m) => m.revealItemInDir('/tmp/a.wav'), sends: ['shell:opener.reveal'] },
  }),
  './shared/os.ts': rows<typeof import('./shared/os')>({
    osInfo: { call: (m) => m.osInfo(), sends: ['shell:os.info'] },
    type: { call: (m) => m.type(), sends: ['shell:os.info'] },
    version: { call: (m) => m.version(), sends: ['shell:os.info'] },
    locale: { call: (m) => m.locale(), sends: ['shell:os.info'] },
  }),
  './shared/process.ts': rows<typeof import('./shared/process')>({
    exit: { call: (m) => m.exit(3), sends: ['shell:process.exit'] },
    restart: { call: (m) => m.restart(), sends: ['shell:process.restart'] },
  }),
  './shared/store.ts': rows<typeof import('./shared/store')>({
    'AppDataStore.load': { call: (m) => m.AppDataStore.load('t.json'), sends: ['shell:store.load'] },
    ...Object.fromEntries(
      (
        [
          ['get', ['k'], 'get'],
          ['set', ['k', 1], 'set'],
          ['delete', ['k'], 'delete'],
          ['has', ['k'], 'get'],
          ['keys', [], 'keys'],
          ['values', [], 'values'],
          ['entries', [], 'entries'],
          ['length', [], 'length'],
          ['clear', [], 'clear'],
          ['reset', [], 'reset'],
          ['reload', [], 'reload'],
          ['save', [], 'save'],
        ] as const
      ).map(([method, args, command]): [string, Drive<typeof import('./shared/store')>] => [
        `AppDataStore#${method}`,
        {
          call: async (m) => {
            const store = await m.AppDataStore.load('t.json');
            return (store[method] as (...values: unknown[]) => unknown).apply(store, [...args]);
          },
          sends: ['shell:store.load', `shell:store.${command}`],
        },
      ]),
    ),
  }),
  './shared/updater.ts': rows<typeof import('./shared/updater')>({
    check: { call: (m) => m.check(), sends: ['shell:updater.check'] },
    'Update#download': { call: (m) => new m.Update(UPDATE).download(), sends: ['shell:updater.download'] },
    'Update#install': { call: (m) => new m.Update(UPDATE).install(), sends: ['shell:updater.install'] },
    'Update#downloadAndInstall': {
      call: (m) => new m.Update(UPDATE).downloadAndInstall(),
      sends: ['shell:updater.download_and_install'],
    },
  }),
  './shared/window.ts': rows<typeof import('./shared/window')>({
    windowByLabel: { call: (m) => m.windowByLabel('hud'), sends: [] },
    currentWindow: { call: (m) => m.currentWindow(), sends: [] },
    primaryMonitor: { call: (m) => m.primaryMonitor(), sends: ['shell:window.primary_monitor'] },
    availableMonitors: { call: (m) => m.availableMonitors(), sends: ['shell:window.available_monitors'] },
    // The stand-in's page is "main", so this handle is the page's own and really subscribes.
    'AppWindow#onMoved': { call: (m) => m.windowByLabel('main').onMoved(() => {})(), sends: [] },
    ...Object.fromEntries(
      (
        [
          ['show', [], 'show'],
          ['hide', [], 'hide'],
          ['isVisible', [], 'is_visible'],
          ['setFocus', [], 'set_focus'],
          ['setSize', [{ unit: 'logical', width: 360, height: 64 }], 'set_size'],
          ['setPosition', [{ unit: 'physical', x: 0, y: 0 }], 'set_position'],
          ['outerPosition', [], 'outer_position'],
          ['innerSize', [], 'inner_size'],
          ['scaleFactor', [], 'scale_factor'],
          ['setAlwaysOnTop', [true], 'set_always_on_top'],
          ['setIgnoreCursorEvents', [true], 'set_ignore_cursor_events'],
          ['setDrawnParts', [[{ x: 6, y: 6, width: 300, height: 92, radius: 14 }]], 'set_drawn_parts'],
          ['startDragging', [], 'start_dragging'],
          ['currentMonitor', [], 'current_monitor'],
        ] as const
      ).map(([method, args, command]): [string, Drive<typeof import('./shared/window')>] => [
        `AppWindow#${method}`,
        {
          call: (m) => {
            const hud = m.windowByLabel('hud');
            return (hud[method] as (...values: unknown[]) => unknown).apply(hud, [...args]);
          },
          sends: [`shell:window.${command}`],
        },
      ]),
    ),
  }),
};

const isClass = (value: unknown) =>
  typeof value === 'function' && /^class\b/.test(Function.prototype.toString.call(value));

/** What a module offers to call: its exported functions, and the methods of its exported classes. */
function callables(module: Record<string, unknown>): string[] {
  const names: string[] = [];
  for (const [name, value] of Object.entries(module)) {
    if (typeof value !== 'function') continue;
    if (!isClass(value)) {
      names.push(name);
      continue;
    }
    for (const key of Object.getOwnPropertyNames(value)) {
      if (typeof (value as unknown as Record<string, unknown>)[key] === 'function')
        names.push(`${name}.${key}`);
    }
    for (const key of Object.getOwnPropertyNames(value.prototype)) {
      if (key !== 'constructor') names.push(`${name}#${key}`);
    }
  }
  return names.sort();
}

let shell: TestShell;

beforeEach(() => {
  // Every command of the dispatcher is answered; any other name is refused, as the real shell does.
  shell = installTestShell(
    Object.fromEntries(dispatcherCommands.map((name) => [name, ANSWERS[name] ?? (() => null)])),
  );
});

afterEach(removeTestShell);

// Each drive starts from freshly loaded modules, so nothing a wrapper keeps (a cached device hash)
// hides a command from it.
async function drive(path: string, entry: Drive): Promise<string[]> {
  vi.resetModules();
  const module = await loaders[path]!();
  shell.sent.length = 0;
  await entry.call(module);
  // Some wrappers send without waiting (the log line); let those reach the shell.
  await new Promise((resolve) => setTimeout(resolve, 0));
  return [...new Set(shell.sent.map(([command]) => command))];
}

describe('the command wrappers', () => {
  it('are exactly the modules in the table', () => {
    expect(wrapperModules).toStrictEqual(Object.keys(TABLE).sort());
  });

  it.each(Object.keys(TABLE))('%s: the table drives everything it exports', async (path) => {
    const module = await loaders[path]!();
    expect(callables(module)).toStrictEqual(Object.keys(TABLE[path]!).sort());
  });

  it.each(
    Object.entries(TABLE).flatMap(([path, entries]) => Object.keys(entries).map((name) => [path, name])),
  )('%s: %s sends the commands it is meant to', async (path, name) => {
    const entry = TABLE[path]![name]!;
    expect(await drive(path, entry)).toStrictEqual(entry.sends);
  });

  it("between them send every command of the dispatcher's list and no other", async () => {
    const sent = new Set<string>();
    for (const [path, entries] of Object.entries(TABLE)) {
      for (const entry of Object.values(entries))
        for (const command of await drive(path, entry)) sent.add(command);
    }
    expect([...sent].sort()).toStrictEqual([...dispatcherCommands].sort());
  });
});
