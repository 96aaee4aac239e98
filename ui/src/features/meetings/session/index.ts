// The meeting session controller: the store every view of a recording renders and the installation
// the main page runs once the user is signed in.
export { useMeetingSessionStore } from './sessionStore';
export { installMeetingSession, resetMeetingSessionForTests } from './install';
export { installCallRemoteControl } from './remoteControl';
export type { MeetingSessionServices } from './context';
