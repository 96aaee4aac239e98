// Meetings: recording calls, meetings and notes, following their processing, and reading the
// records. Other features import this one only through this file.
export * from './commands';
export * from './types';
export { RecPanel } from './panel/RecPanel';
export { syncRecPanel } from './panel/placement';
export * from './session';
