// How the main page is assembled. The features only export what they offer (sections of the frame,
// dialogs over it, tabs and sections of the settings, steps of the signed-in work, services for one
// another); they never import one another both ways (dictation adds to the history, the history's
// button drives dictation, the session starts the pipeline), so every connection is made here, once,
// when the page loads. No feature registers anything by being imported: the other windows' pages
// import the same features and get none of this.
import {
  abandonForSignOut,
  forgetKeptDictation,
  installDictationRemoteControl,
  installPipeline,
  retryKeptDictation,
  showKeptDictationsOf,
  dictationSettings,
  useKeptStore,
  probeMicrophone,
  startDictation,
  stopDictation,
  usePipelineStore,
} from '../features/dictation';
import { installCallDetection } from '../features/calls';
import { ChatDialogs, chatContextOf, chatRecordActions, openChat } from '../features/chat';
import {
  HistorySection,
  addHistoryEntry,
  provideDictationControls,
  provideKeptDictations,
} from '../features/history';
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
import { integrationSettings, refreshProfilesAtSignIn } from '../features/integrations';
import { NotesSection, provideNoteChat, restoreReminders } from '../features/notes';
import { registerSignedInStep, useSessionStore } from '../features/session';
import { addToSettings, coreSettings, provideSettingsServices } from '../features/settings';
import { startupUpdateCheck, updateSettings } from '../features/updates';

registerSection('history', HistorySection);
registerSection('meetings', MeetingsSection);
registerSection('inperson', InPersonSection);
registerSection('notes', NotesSection);
registerOverlay('recording-notice', RecordingNotice);
registerOverlay('chat', ChatDialogs);
for (const part of [coreSettings, dictationSettings, integrationSettings, updateSettings])
  addToSettings(part);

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
