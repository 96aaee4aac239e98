// The history section: the transcriptions of past dictations, kept on this device only. The page
// puts `HistorySection` into the main window's frame.

export {
  HISTORY_LIMIT,
  HISTORY_STORAGE_KEY,
  HISTORY_VERSION,
  addHistoryEntry,
  useHistoryStore,
  type HistoryEntry,
  type HistoryState,
} from './historyStore';
export { provideDictationControls, type DictationControls, type DictationPhase } from './dictationControls';
export { provideKeptDictations, type KeptDictationControls, type UnsentDictation } from './keptDictations';
export { HistorySection } from './HistorySection';
