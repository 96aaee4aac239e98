// The meeting session the main page runs: where it stands, the recording notice, the recorded time
// and the hourly question. Sections, the recording panel's actions, the note hotkey and the call
// suggestion all go through the operations of this one store.
import { create } from 'zustand';
import type { MeetingSessionState } from '../types';

export const useMeetingSessionStore = create<MeetingSessionState>()(() => ({
  phase: { kind: 'idle' },
  consentOpen: false,
  paused: false,
  elapsedMs: 0,
  checkInSecondsLeft: 0,
  // The flows behind these operations are being built in this folder; until then they do nothing.
  start: async () => undefined,
  stop: async () => undefined,
  pause: () => undefined,
  resume: () => undefined,
  cancelUpload: () => undefined,
  retryUpload: async () => undefined,
  cancelSend: () => undefined,
  sendNow: () => undefined,
  confirmConsent: () => undefined,
  cancelConsent: () => undefined,
  dismissError: () => undefined,
  confirmCheckIn: () => undefined,
}));
