// The page's copy of the session token pair. The backend persists it in the system's credential
// store; the page never writes tokens to its own storage, where any script of the origin could read
// them.
import { invoke, isShell } from '../bridge';

export interface TokenPair {
  accessToken: string;
  refreshToken: string;
}

let current: TokenPair | null = null;

export function asTokenPair(value: unknown): TokenPair | null {
  if (typeof value !== 'object' || value === null) return null;
  const { accessToken, refreshToken } = value as Record<string, unknown>;
  if (typeof accessToken !== 'string' || typeof refreshToken !== 'string') return null;
  return { accessToken, refreshToken };
}

// Persisting is best effort: the in-memory pair keeps the session usable for this page's life even
// when the credential store refuses, and outside the shell there is nothing to persist to.
function persist(cmd: string, args?: object): Promise<void> {
  return invoke<void>(cmd, args ?? {}).then(
    () => undefined,
    (error: unknown) => {
      if (isShell()) console.warn(`${cmd} failed`, error);
    },
  );
}

/** Reads the stored pair; nothing stored, an unreadable store or unparsable text leave it empty. */
export async function loadTokens(): Promise<TokenPair | null> {
  let text: unknown;
  try {
    text = await invoke<unknown>('tokens_get', {});
  } catch (error) {
    if (isShell()) console.warn('tokens_get failed', error);
    text = null;
  }
  current = null;
  if (typeof text === 'string' && text !== '') {
    try {
      current = asTokenPair(JSON.parse(text));
    } catch {
      current = null;
    }
  }
  return current;
}

export function getTokens(): TokenPair | null {
  return current;
}

export function setTokens(pair: TokenPair): Promise<void> {
  current = { accessToken: pair.accessToken, refreshToken: pair.refreshToken };
  return persist('tokens_set', { value: JSON.stringify(current) });
}

export function clearTokens(): Promise<void> {
  current = null;
  return persist('tokens_clear');
}
