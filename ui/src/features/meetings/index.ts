// Meetings: recording calls and meetings, uploading them, and the cache of their recordings. So far
// only the backend's commands are here; the recording panel and the section come next.
export * from './commands';
