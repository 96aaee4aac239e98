// Dictation: hold a key, speak, and the text is pasted where the user is typing.
export * from './commands';
export * from './pipelineState';
export {
  installPipeline,
  publishPipelineState,
  resetPipeline,
  startDictation,
  stopDictation,
  type DictationEntry,
  type PipelineServices,
} from './pipeline';
export { usePipelineStore } from './pipelineStore';
export { playReadySound } from './readySound';
export { DictationHud } from './hud/DictationHud';
