import { afterEach, describe, expect, it, vi } from 'vitest';
import { installTestShell, removeTestShell } from '../testShell';
import { clearTokens, getTokens, loadTokens, setTokens } from './tokens';

const PAIR = { accessToken: 'acc', refreshToken: 'ref' };

afterEach(removeTestShell);

describe('loadTokens', () => {
  it.each<[string, () => unknown, typeof PAIR | null]>([
    ['a stored pair', () => JSON.stringify(PAIR), PAIR],
    ['a stored pair with extra members', () => JSON.stringify({ ...PAIR, exp: 1 }), PAIR],
    ['nothing stored', () => null, null],
    ['empty text', () => '', null],
    ['text that is not JSON', () => '{"accessToken":', null],
    ['JSON that is not a pair', () => '{"accessToken":"acc"}', null],
    ['a credential store error', () => Promise.reject('access denied'), null],
  ])('with %s', async (_name, answer, expected) => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    installTestShell({ tokens_get: () => JSON.stringify({ accessToken: 'x', refreshToken: 'y' }) });
    await loadTokens();
    installTestShell({ tokens_get: answer });
    await expect(loadTokens()).resolves.toStrictEqual(expected);
    expect(getTokens()).toStrictEqual(expected);
  });
});

describe('set and clear', () => {
  it('change the pair in memory and hand it to the backend', async () => {
    const shell = installTestShell({ tokens_set: () => null, tokens_clear: () => null });
    await setTokens(PAIR);
    expect(getTokens()).toStrictEqual(PAIR);
    expect(shell.sent).toStrictEqual([['tokens_set', { value: JSON.stringify(PAIR) }]]);
    expect(JSON.parse(shell.sent[0]![1].value as string)).toStrictEqual(PAIR);
    await clearTokens();
    expect(getTokens()).toBeNull();
    expect(shell.sent[1]).toStrictEqual(['tokens_clear', {}]);
  });

  it('keep the pair in memory when the backend cannot store it, or outside the shell', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    installTestShell({ tokens_set: () => Promise.reject('store locked') });
    await expect(setTokens(PAIR)).resolves.toBeUndefined();
    expect(getTokens()).toStrictEqual(PAIR);
    expect(warn).toHaveBeenCalledWith('tokens_set failed', 'store locked');
    removeTestShell();
    await setTokens({ accessToken: 'b', refreshToken: 'c' });
    expect(getTokens()).toStrictEqual({ accessToken: 'b', refreshToken: 'c' });
    await expect(clearTokens()).resolves.toBeUndefined();
    expect(getTokens()).toBeNull();
  });
});
