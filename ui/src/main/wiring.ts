// How the main page's features are plugged into each other. They never import one another both
// ways (dictation adds to the history, the history's button drives dictation, the session starts
// the pipeline), so the connections are made here, once, when the page loads. Importing the history
// also gives the frame its history section.
import {
  abandonForSignOut,
  forgetKeptDictation,
  installDictationRemoteControl,
  installPipeline,
  retryKeptDictation,
  showKeptDictationsOf,
  useKeptStore,
  probeMicrophone,
  startDictation,
  stopDictation,
  usePipelineStore,
} from '../features/dictation';
import { installCallDetection } from '../features/calls';
import { ChatDialogs, chatContextOf, chatRecordActions, openChat } from '../features/chat';
import { addHistoryEntry, provideDictationControls, provideKeptDictations } from '../features/history';
import { registerOverlay, registerSection } from '../features/frame';
import {
  InPersonSection,
  MeetingsSection,
  RecordingNotice,
  audioStats,
  clearAudio,
  evictAudio,
  finishRecord,
  installCallRemoteControl,
  installMeetingSession,
  provideRecordActions,
  syncRecPanel,
  useMeetingListStore,
  useMeetingSessionStore,
  useRecoveryStore,
} from '../features/meetings';
import { refreshProfilesAtSignIn } from '../features/integrations';
import { NotesSection, provideNoteChat, restoreReminders } from '../features/notes';
import { registerSignedInStep, useSessionStore } from '../features/session';
import { provideSettingsServices } from '../features/settings';
import { startupUpdateCheck } from '../features/updates';

provideDictationControls({
  start: startDictation,
  stop: stopDictation,
  phase: () => usePipelineStore.getState().state.phase,
  subscribe: (onChange) =>
    usePipelineStore.subscribe((now, before) => {
      if (now.state !== before.state) onChange();
    }),
});

// What a desktop shortcut's `vocadra --dictation …` or `--call …` can reach. Its actions may come at
// any time: until sign-in has installed the part they drive, they are declined.
let pipelineInstalled = false;
let meetingControllerInstalled = false;
const signedIn = () => useSessionStore.getState().status === 'authed';
installDictationRemoteControl({ signedIn: () => pipelineInstalled && signedIn() });
installCallRemoteControl({ signedIn: () => meetingControllerInstalled && signedIn() });

// Kept dictations belong to an account: the one signed in, known by its address.
const account = () => useSessionStore.getState().user?.email?.toLowerCase() ?? null;
provideKeptDictations({
  items: () => useKeptStore.getState().items,
  retrying: () => useKeptStore.getState().retrying,
  subscribe: (onChange) => useKeptStore.subscribe(onChange),
  retry: retryKeptDictation,
  remove: forgetKeptDictation,
});
useSessionStore.subscribe((now, before) => {
  if (before.status === 'authed' && now.status !== 'authed') void abandonForSignOut();
  const shown = now.status === 'authed' ? account() : null;
  if (shown !== useKeptStore.getState().account) void showKeptDictationsOf(shown);
});

registerSignedInStep('pipelineListeners', () => {
  installPipeline({
    addHistory: addHistoryEntry,
    logout: () => useSessionStore.getState().logout(),
    account,
  });
  pipelineInstalled = true;
});

registerSection('meetings', MeetingsSection);
registerSection('inperson', InPersonSection);
registerSection('notes', NotesSection);
registerOverlay('recording-notice', RecordingNotice);
registerOverlay('chat', ChatDialogs);
provideRecordActions(chatRecordActions);

registerSignedInStep('meetingController', () => {
  installMeetingSession({
    upsertMeeting: (item) => useMeetingListStore.getState().upsert(item),
    patchMeeting: (source, id, fields) => useMeetingListStore.getState().patch(source, id, fields),
    finishRecord,
    syncPanel: (visible) => void syncRecPanel(visible),
  });
  meetingControllerInstalled = true;
});

// A recording left behind by a program that ended while recording is offered at every sign-in.
registerSignedInStep('recordingRecovery', () => useRecoveryStore.getState().check());

// The detection offers a call recording only while the controller is free, and starts it there.
registerSignedInStep('callDetection', () => {
  installCallDetection({
    meetingPhase: () => useMeetingSessionStore.getState().phase.kind,
    startCall: (appName) =>
      useMeetingSessionStore.getState().start('CALL', appName === null ? {} : { appName }),
    signedIn,
  });
});
registerSignedInStep('updateCheck', startupUpdateCheck);
registerSignedInStep('profiles', refreshProfilesAtSignIn);

provideSettingsServices({
  preferences: () => useSessionStore.getState().preferences,
  subscribePreferences: (onChange) =>
    useSessionStore.subscribe((now, before) => {
      if (now.preferences !== before.preferences) onChange();
    }),
  patchPreferences: (patch) => useSessionStore.getState().patchPreferences(patch),
  audioStats,
  evictAudio,
  // The unsent dictations go with the audio; the history follows.
  clearAudio: async () => {
    const cleared = await clearAudio();
    void showKeptDictationsOf(useKeptStore.getState().account);
    return cleared;
  },
  probeMicrophone,
});
registerSignedInStep('reminders', restoreReminders);
provideNoteChat((note) => openChat(chatContextOf(note), note.heading));
