// Linking Asana or Google Drive finishes in the system browser and comes back as a vocadra:// link.
// The pending state ties that link to a linking this page started, so a link crafted elsewhere
// cannot attach somebody else's account to this one.

export const ASANA_STATE_KEY = 'vocadra-asana-state';
export const DRIVE_STATE_KEY = 'vocadra-drive-state';

export type PendingLinkKey = typeof ASANA_STATE_KEY | typeof DRIVE_STATE_KEY;

/** Makes a fresh state (12 random bytes as lowercase hex) and stores it, replacing any earlier one. */
export function newLinkState(key: PendingLinkKey): string {
  const bytes = crypto.getRandomValues(new Uint8Array(12));
  const state = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  try {
    localStorage.setItem(key, state);
  } catch (error) {
    // The browser still opens; its return will then simply not be accepted.
    console.error('the pending link state could not be stored', error);
  }
  return state;
}

/** Reads the pending state and removes it, so one state can finish at most one linking. */
export function takeLinkState(key: PendingLinkKey): string | null {
  try {
    const state = localStorage.getItem(key);
    localStorage.removeItem(key);
    return state;
  } catch {
    return null;
  }
}
