// The history section: the transcriptions of past dictations, kept on this device only.
// Loading this module puts the section into the main window's frame.
import { registerSection } from '../frame';
import { HistorySection } from './HistorySection';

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
export { HistorySection };

registerSection('history', HistorySection);
