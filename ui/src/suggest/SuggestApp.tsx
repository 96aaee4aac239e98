import { CallSuggestionPopup } from '../features/calls';

export function SuggestApp() {
  return <CallSuggestionPopup />;
}
