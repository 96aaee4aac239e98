// Noticing calls in other programs and offering to record them: the detection the main page runs, its
// banner, and the suggestion popup's page. Other features import this one only through this file; it
// registers nothing itself, so the popup's page loads none of the main window's sections.
export {
  PERIODIC_REPEAT_MS,
  POLL_INTERVAL_MS,
  installCallDetection,
  recordDetectedCall,
  resetCallDetectionForTest,
  useCallDetectorStore,
  type CallDetectionDeps,
  type CallDetectorState,
} from './detector';
export { CallBanner, callBannerText } from './CallBanner';
export { CallSuggestionPopup } from './CallSuggestionPopup';
export * from './types';
