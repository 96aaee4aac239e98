// The recording a program that ended while recording left behind, offered at sign-in: sent through
// the controller like a stopped recording, or deleted. Journals are offered one at a time, oldest
// first; after one is dealt with the next comes up.
import { create } from 'zustand';
import { isShell } from '../../../shared/bridge';
import { journalDiscard, journalPending, type PendingJournal } from '../commands';
import { deleteMeeting } from '../session/meetingService';
import { recoveryErrorMessage } from '../session/recovered';
import { useMeetingSessionStore } from '../session/sessionStore';

export interface RecoveryState {
  journal: PendingJournal | null;
  /** A send or a delete is on its way. */
  busy: boolean;
  /** Why the last send or delete did not happen. */
  error: string | null;
  /** Asks the backend for a left-behind recording. */
  check(): Promise<void>;
  send(): Promise<void>;
  remove(): Promise<void>;
}

// Journals handed to the controller in this page life: theirs stay on disk until the service has the
// audio, and a later check (the sign-in steps run again when the hotkey changes) must not offer them twice.
const handedOver = new Set<string>();

export const useRecoveryStore = create<RecoveryState>()((set, get) => ({
  journal: null,
  busy: false,
  error: null,

  async check() {
    if (!isShell()) return;
    // Nothing to offer is the answer when the folder cannot be read either.
    const found = await journalPending().catch(() => null);
    const journal = found && !handedOver.has(found.id) ? found : null;
    if (!get().busy) set({ journal, error: null });
  },

  async send() {
    const { journal, busy } = get();
    if (!journal || busy) return;
    set({ busy: true, error: null });
    try {
      await useMeetingSessionStore.getState().sendRecovered(journal);
      handedOver.add(journal.id);
      // The controller has it now; the journal goes once the service has the audio.
      set({ busy: false, journal: null });
    } catch (error) {
      set({ busy: false, error: typeof error === 'string' ? error : recoveryErrorMessage(error) });
    }
  },

  async remove() {
    const { journal, busy } = get();
    if (!journal || busy) return;
    set({ busy: true, error: null });
    try {
      await journalDiscard(journal.id);
    } catch (error) {
      set({ busy: false, error: recoveryErrorMessage(error) });
      return;
    }
    // The meeting the recording had opened would wait for its audio for nothing.
    if (journal.meetingId) void deleteMeeting(journal.meetingId).catch(() => undefined);
    set({ busy: false, journal: null });
    await get().check();
  },
}));

/** For tests: nothing offered. */
export function resetRecoveryForTest(): void {
  handedOver.clear();
  useRecoveryStore.setState({ journal: null, busy: false, error: null });
}
