// Dictation: hold a key, speak, and the text is pasted where the user is typing.
export * from './commands';
export * from './pipelineState';
export { DictationHud } from './hud/DictationHud';
