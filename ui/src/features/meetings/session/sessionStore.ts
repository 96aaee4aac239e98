// The meeting session the main page runs: where it stands, the recording notice, the recorded time
// and the hourly question. Sections, the recording panel's actions, the note hotkey and the call
// suggestion all go through the operations of this one store.
import { create } from 'zustand';
import type { MeetingSessionState } from '../types';
import { bindSessionStore } from './context';
import {
  cancelConsent,
  confirmCheckIn,
  confirmConsent,
  dismissError,
  pause,
  resume,
  start,
  stop,
} from './recording';
import { sendRecovered } from './recovered';
import { cancelSend, cancelUpload, retryUpload, sendNow } from './sending';

export const useMeetingSessionStore = create<MeetingSessionState>()((_set, _get, api) => {
  bindSessionStore(api);
  return {
    phase: { kind: 'idle' },
    consentOpen: false,
    paused: false,
    elapsedMs: 0,
    checkInSecondsLeft: 0,
    start,
    stop,
    pause,
    resume,
    cancelUpload,
    retryUpload,
    cancelSend,
    sendNow,
    confirmConsent,
    cancelConsent,
    dismissError,
    confirmCheckIn,
    sendRecovered,
  };
});
