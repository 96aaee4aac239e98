import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  emit,
  emitTo,
  invoke,
  isShell,
  listen,
  NOT_IN_SHELL,
  unlisten,
  windowLabel,
  type ShellHandler,
} from './bridge';
import type { EventName } from './events';
import { installTestShell, removeTestShell } from './testShell';

// Payloads that a careless `payload || null` or truthiness check would lose.
const payloadCases: [string, unknown, unknown][] = [
  ['undefined', undefined, null],
  ['null', null, null],
  ['zero', 0, 0],
  ['empty string', '', ''],
  ['false', false, false],
  ['object', { text: 'привет' }, { text: 'привет' }],
];

describe('outside the shell', () => {
  const subscriptions: (() => void)[] = [];
  const track = (off: () => void) => subscriptions.push(off);
  afterEach(() => subscriptions.splice(0).forEach((off) => off()));

  it('reports no shell and no label', () => {
    expect(isShell()).toBe(false);
    expect(windowLabel()).toBeNull();
  });

  it.each([
    ['without args', undefined],
    ['with args', { lang: 'ru' }],
  ])('invoke %s rejects with the bare not_in_shell string', async (_name, args) => {
    await expect(invoke('get_settings', args)).rejects.toBe(NOT_IN_SHELL);
    expect(NOT_IN_SHELL).toBe('not_in_shell');
  });

  it.each(payloadCases)('delivers a %s payload to the page itself', (_name, sent, received) => {
    const handler = vi.fn();
    track(listen('call:suggest', handler));
    emit('call:suggest', sent);
    expect(handler).toHaveBeenCalledTimes(1);
    expect(handler).toHaveBeenCalledWith(received, 'call:suggest');
  });

  it('delivers only to listeners of the emitted event', () => {
    const wanted = vi.fn();
    const other = vi.fn();
    track(listen('meeting:rec', wanted));
    track(listen('meeting:control', other));
    emit('meeting:rec', 0.4);
    expect(wanted).toHaveBeenCalledWith(0.4, 'meeting:rec');
    expect(other).not.toHaveBeenCalled();
  });

  it.each([
    ['the returned function', (_event: EventName, _h: ShellHandler, off: () => void) => off()],
    ['unlisten()', (event: EventName, h: ShellHandler) => unlisten(event, h)],
  ])('stops delivery when removed through %s', (_name, remove) => {
    const removed = vi.fn();
    const kept = vi.fn();
    const off = listen('pipeline:state', removed);
    track(listen('pipeline:state', kept));
    remove('pipeline:state', removed, off);
    emit('pipeline:state', 'idle');
    expect(removed).not.toHaveBeenCalled();
    expect(kept).toHaveBeenCalledTimes(1);
  });

  it('calls a handler registered twice only once, and one removal drops it', () => {
    const handler = vi.fn();
    listen('pipeline:state', handler);
    listen('pipeline:state', handler);
    emit('pipeline:state', 'recording');
    expect(handler).toHaveBeenCalledTimes(1);
    unlisten('pipeline:state', handler);
    emit('pipeline:state', 'idle');
    expect(handler).toHaveBeenCalledTimes(1);
  });

  it('keeps delivering after a listener throws, and logs the failure', () => {
    const failure = new Error('broken listener');
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    const before = vi.fn();
    const after = vi.fn();
    track(listen('pipeline:state', before));
    track(
      listen('pipeline:state', () => {
        throw failure;
      }),
    );
    track(listen('pipeline:state', after));

    expect(() => emit('pipeline:state', 'idle')).not.toThrow();
    expect(before).toHaveBeenCalledTimes(1);
    expect(after).toHaveBeenCalledTimes(1);
    expect(consoleError).toHaveBeenCalledWith(expect.any(String), failure);
  });

  it('lets a listener added during delivery hear only later events', () => {
    const late = vi.fn();
    track(listen('call:suggest', () => track(listen('call:suggest', late))));
    emit('call:suggest', 1);
    expect(late).not.toHaveBeenCalled();
    emit('call:suggest', 2);
    expect(late).toHaveBeenCalledWith(2, 'call:suggest');
  });

  it.each(['main', 'hud', 'rec', 'suggest', ''])('emitTo(%j) delivers nothing in the page', (target) => {
    const handler = vi.fn();
    track(listen('call:action', handler));
    emitTo(target, 'call:action', { field: 'note' });
    expect(handler).not.toHaveBeenCalled();
  });
});

// The pages' stand-in for the injected object, with every method watched and the whole object frozen so
// the bridge cannot keep anything on it. It broadcasts to its own listeners the way the real shell
// echoes to the sender, so double delivery by the bridge would show up as two calls.
function fakeShell(label: string) {
  const inner = installTestShell({ list_devices: () => null, set_device: () => null }, label);
  const shell = Object.freeze({
    ...inner,
    invoke: vi.fn(inner.invoke),
    listen: vi.fn(inner.listen),
    unlisten: vi.fn(inner.unlisten),
    emit: vi.fn(inner.emit),
    emitTo: vi.fn(inner.emitTo),
  });
  window.__vocadra__ = shell;
  return shell;
}

describe('inside the shell', () => {
  let shell: ReturnType<typeof fakeShell>;
  beforeEach(() => {
    shell = fakeShell('hud');
  });
  afterEach(removeTestShell);

  it('notices an object installed after the bridge was imported, and its removal', () => {
    expect(isShell()).toBe(true);
    expect(windowLabel()).toBe('hud');
    delete window.__vocadra__;
    expect(isShell()).toBe(false);
    expect(windowLabel()).toBeNull();
  });

  const args = { device: 'default', gain: 0 };
  const payload = { level: 0 };
  it.each<[string, () => void, 'invoke' | 'emit' | 'emitTo', unknown[]]>([
    ['invoke without args', () => void invoke('list_devices'), 'invoke', ['list_devices']],
    ['invoke with args', () => void invoke('set_device', args), 'invoke', ['set_device', args]],
    ['emit without payload', () => emit('tray:state'), 'emit', ['tray:state']],
    ['emit with payload', () => emit('meeting:rec', payload), 'emit', ['meeting:rec', payload]],
    ['emit with a falsy payload', () => emit('meeting:rec', 0), 'emit', ['meeting:rec', 0]],
    ['emitTo without payload', () => emitTo('main', 'call:action'), 'emitTo', ['main', 'call:action']],
    [
      'emitTo with payload',
      () => emitTo('rec', 'meeting:rec', payload),
      'emitTo',
      ['rec', 'meeting:rec', payload],
    ],
  ])('%s is passed to the shell unchanged', (_name, call, method, expected) => {
    call();
    expect(shell[method]).toHaveBeenCalledTimes(1);
    expect(shell[method].mock.calls[0]).toStrictEqual(expected);
  });

  it('hands listen and unlisten the caller’s own handler and returns the shell’s unlisten', () => {
    const handler = vi.fn();
    const off = listen('pipeline:state', handler);
    expect(shell.listen).toHaveBeenCalledWith('pipeline:state', handler);
    expect(off).toBe(shell.listen.mock.results[0]!.value);

    unlisten('pipeline:state', handler);
    expect(shell.unlisten).toHaveBeenCalledWith('pipeline:state', handler);
  });

  it('delivers an emit exactly once, through the shell', () => {
    const handler = vi.fn();
    listen('pipeline:state', handler);
    emit('pipeline:state', null);
    expect(handler).toHaveBeenCalledTimes(1);
    expect(handler).toHaveBeenCalledWith(null, 'pipeline:state');
  });

  it('resolves with the value the shell resolves with', async () => {
    const devices = [{ id: 'mic-1' }];
    shell.invoke.mockResolvedValueOnce(devices);
    await expect(invoke<typeof devices>('list_devices')).resolves.toBe(devices);
  });

  it.each(['model_missing', 'io: permission denied (/dev/snd)', ''])(
    'rejects with the shell’s error string %j unchanged',
    async (code) => {
      shell.invoke.mockRejectedValueOnce(code);
      await expect(invoke('start_recording')).rejects.toBe(code);
    },
  );

  it.each([
    ['an Error rejection', () => Promise.reject(new Error('channel closed'))],
    [
      'a synchronous throw',
      () => {
        throw new Error('channel closed');
      },
    ],
  ])('turns %s into a plain string rejection', async (_name, impl) => {
    shell.invoke.mockImplementationOnce(impl);
    await expect(invoke('start_recording')).rejects.toBe('channel closed');
  });
});
