// The dictations the service never answered, kept on the device by the backend for a second try. This
// store mirrors the signed-in account's list; the pipeline keeps and sends them again.
import { create } from 'zustand';
import { frontendLog } from '../../shared/diagnostics';
import { deleteKeptDictation, keepDictation, listKeptDictations, type KeptDictation } from './keptCommands';

interface KeptState {
  /** Whose list this is: the signed-in account, or null. */
  account: string | null;
  items: KeptDictation[];
  /** The one being sent again now. */
  retrying: string | null;
}

export const useKeptStore = create<KeptState>(() => ({ account: null, items: [], retrying: null }));

function report(what: string, error: unknown): void {
  frontendLog(`[dictation] ${what}: ${error instanceof Error ? error.message : String(error)}`);
}

async function reload(account: string): Promise<void> {
  try {
    const items = await listKeptDictations(account);
    if (useKeptStore.getState().account === account) useKeptStore.setState({ items });
  } catch (error) {
    report('the kept dictations could not be listed', error);
  }
}

/** At sign-in (and with null at sign-out): whose kept dictations are shown. */
export async function showKeptDictationsOf(account: string | null): Promise<void> {
  useKeptStore.setState({ account, items: [], retrying: null });
  if (account) await reload(account);
}

/** Keeps the last recording of `account` with the reason it was not answered. */
export async function keepFailedDictation(
  account: string,
  message: string,
  settings: Record<string, unknown>,
): Promise<void> {
  try {
    await keepDictation(account, message, settings);
  } catch (error) {
    report('the failed dictation could not be kept', error);
    return;
  }
  if (useKeptStore.getState().account === account) await reload(account);
}

/** Removes one kept dictation (sent again, or deleted by the user). */
export async function forgetKeptDictation(id: string): Promise<void> {
  const { account } = useKeptStore.getState();
  if (!account) return;
  useKeptStore.setState((s) => ({ items: s.items.filter((item) => item.id !== id) }));
  try {
    await deleteKeptDictation(account, id);
  } catch (error) {
    report('a kept dictation could not be deleted', error);
    await reload(account);
  }
}
