// The backend's kept dictations: a dictation whose sending failed, kept on this device (for the
// signed-in account only) so it can be sent again. Failures reject with the backend's error code as
// text ("no_recording", "not_found", …).
import { invoke } from '../../shared/bridge';

export interface KeptDictation {
  id: string;
  /** When it was kept: ISO 8601, UTC, with milliseconds. */
  date: string;
  durationSec: number;
  /** The error's message the dictation ended with. */
  message: string;
  /** The settings in force, as the page passed them. */
  settings: Record<string, unknown>;
}

export type KeptDictationReceipt = Pick<KeptDictation, 'id' | 'date' | 'durationSec'>;

/**
 * Keeps the last recording for the account. The oldest kept dictations of the device go beyond 50
 * or 200 MiB. Rejects with "no_recording" when there is none.
 */
export function keepDictation(
  account: string,
  message: string,
  settings: Record<string, unknown>,
): Promise<KeptDictationReceipt> {
  return invoke<KeptDictationReceipt>('kept_dictation_keep', { account, message, settings });
}

/** The account's kept dictations, oldest first. */
export function listKeptDictations(account: string): Promise<KeptDictation[]> {
  return invoke<KeptDictation[]>('kept_dictations_list', { account });
}

/** Rejects with "not_found" for an id the account does not have. */
export function deleteKeptDictation(account: string, id: string): Promise<void> {
  return invoke<void>('kept_dictation_delete', { account, id });
}
