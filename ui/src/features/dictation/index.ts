// Dictation: hold a key, speak, and the text is pasted where the user is typing.
import type { SettingsContribution } from '../settings';
import { HudSection, ReadySoundSection } from './DictationSettings';
import { InsertionSection } from './InsertionSection';
import { HotkeysSection } from './settings/HotkeysSection';

export * from './commands';
export * from './keptCommands';
export * from './pipelineState';
export {
  abandonForSignOut,
  installPipeline,
  retryKeptDictation,
  publishPipelineState,
  resetPipeline,
  startDictation,
  stopDictation,
  type DictationEntry,
  type PipelineServices,
} from './pipeline';
export { usePipelineStore } from './pipelineStore';
export { forgetKeptDictation, showKeptDictationsOf, useKeptStore } from './keptDictations';
export { installDictationRemoteControl } from './remoteControl';
export { playReadySound } from './readySound';
export { DictationHud } from './hud/DictationHud';

/** The dictation's sections of the settings: the ready sound in "Общие", the rest in "Запись". */
export const dictationSettings: SettingsContribution = {
  sections: [
    { tab: 'general', id: 'ready-sound', order: 40, Component: ReadySoundSection },
    { tab: 'recording', id: 'hotkeys', order: 10, Component: HotkeysSection },
    { tab: 'recording', id: 'insertion', order: 15, Component: InsertionSection },
    { tab: 'recording', id: 'hud', order: 20, Component: HudSection },
  ],
};
