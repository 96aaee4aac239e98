// Every event name the pages use. The backend's are also listed in backendEvents.json, which
// `./dev lint` holds against the names the C++ sends (a name sent but not listed, or listed but never
// sent, fails it) and a test holds against these. The bridge's listen and emit take only these names.

/** What the backend sends to the pages. */
export const BackendEvent = {
  audioLevel: 'audio:level',
  deepLinkReceived: 'deep-link-received',
  dictateChunk: 'dictate:chunk',
  dictateDone: 'dictate:done',
  dictateError: 'dictate:error',
  dictateStatus: 'dictate:status',
  dictationStart: 'dictation:start',
  dictationStop: 'dictation:stop',
  meetingUpload: 'meeting:upload',
  navigate: 'navigate',
  noteStart: 'note:start',
  noteStop: 'note:stop',
  openAbout: 'open-about',
  openSettings: 'open-settings',
  recordingError: 'recording:error',
  remoteControl: 'remote-control',
  updaterProgress: 'updater:progress',
  windowMinimisedWithoutTray: 'window:minimised-without-tray',
  windowMoved: 'window:moved',
} as const;

/** What the pages send one another, and the tray's state, which they send the backend. */
export const PageEvent = {
  callAction: 'call:action',
  callSuggest: 'call:suggest',
  meetingControl: 'meeting:control',
  meetingRec: 'meeting:rec',
  pipelineState: 'pipeline:state',
  trayState: 'tray:state',
} as const;

export type BackendEventName = (typeof BackendEvent)[keyof typeof BackendEvent];
export type PageEventName = (typeof PageEvent)[keyof typeof PageEvent];
export type EventName = BackendEventName | PageEventName;
