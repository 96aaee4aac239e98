import { afterEach, describe, expect, it, vi } from 'vitest';
import { emit, NOT_IN_SHELL } from './bridge';
import { getCurrent, onDeepLink } from './deepLink';
import { installTestShell, removeTestShell } from './testShell';

afterEach(removeTestShell);

describe('getCurrent', () => {
  it.each([
    ['the start URLs', ['vocadra://auth?code=1', 'vocadra://open/notes/9']],
    ['none', []],
  ])('returns %s', async (_name, urls) => {
    const shell = installTestShell({ 'shell:deep_link.current': () => urls });
    await expect(getCurrent()).resolves.toStrictEqual(urls);
    expect(shell.sent).toStrictEqual([['shell:deep_link.current', {}]]);
  });

  it('rejects with not_in_shell outside the shell', async () => {
    await expect(getCurrent()).rejects.toBe(NOT_IN_SHELL);
  });
});

describe('onDeepLink', () => {
  it('hands each arriving URL to the handler until unsubscribed', () => {
    const shell = installTestShell();
    const handler = vi.fn();
    const off = onDeepLink(handler);
    shell.emit('deep-link-received', 'vocadra://auth?code=1');
    shell.emit('deep-link-received', 'vocadra://auth?code=2');
    shell.emit('some-other-event', 'vocadra://ignored');
    expect(handler.mock.calls).toStrictEqual([['vocadra://auth?code=1'], ['vocadra://auth?code=2']]);

    off();
    expect(shell.listenerCount('deep-link-received')).toBe(0);
    shell.emit('deep-link-received', 'vocadra://auth?code=3');
    expect(handler).toHaveBeenCalledTimes(2);
  });

  it('skips a payload that is not a URL string', () => {
    const shell = installTestShell();
    const handler = vi.fn();
    onDeepLink(handler);
    shell.emit('deep-link-received', null);
    shell.emit('deep-link-received', { url: 'vocadra://x' });
    expect(handler).not.toHaveBeenCalled();
  });

  it('outside the shell returns an unsubscribe that is safe to call', () => {
    const handler = vi.fn();
    const off = onDeepLink(handler);
    expect(() => off()).not.toThrow();
    emit('deep-link-received', 'vocadra://after');
    expect(handler).not.toHaveBeenCalled();
  });
});
