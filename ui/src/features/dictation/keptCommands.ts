// Placeholder until the backend's kept-dictation commands land: the same names and shapes.
import { invoke } from '../../shared/bridge';

export interface KeptDictation {
  id: string;
  date: string;
  durationSec: number;
  message: string;
  settings: Record<string, unknown>;
}

export function keepDictation(
  account: string,
  message: string,
  settings: Record<string, unknown>,
): Promise<{ id: string; date: string; durationSec: number }> {
  return invoke('kept_dictation_keep', { account, message, settings });
}

export function listKeptDictations(account: string): Promise<KeptDictation[]> {
  return invoke('kept_dictations_list', { account });
}

export function deleteKeptDictation(account: string, id: string): Promise<void> {
  return invoke('kept_dictation_delete', { account, id });
}
