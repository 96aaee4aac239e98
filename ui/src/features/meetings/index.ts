// Meetings: recording calls, meetings and notes, following their processing, and reading the
// records. Other features import this one only through this file; it registers nothing itself, so
// the recording panel's page does not load the main window's sections.
export * from './commands';
export * from './types';
export { RecPanel } from './panel/RecPanel';
export { syncRecPanel } from './panel/placement';
export * from './session';
export * from './records';
export * from './recovery';
