// Dictation: hold a key, speak, and the text is pasted where the user is typing. So far only the
// backend's commands are here; the pipeline and the HUD's side of it come next.
export * from './commands';
