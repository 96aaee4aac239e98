// What the main page and the suggestion popup say to each other: the popup is another window, so
// these two events are all that connects them.

export type SuggestionFrequency = 'periodic' | 'always';

/** A routing profile as far as the popup's chooser needs it. */
export interface SuggestedProfile {
  id: string;
  name: string;
  isDefault: boolean;
}

/** The payload of "call:suggest": everything the popup shows. */
export interface CallSuggestion {
  show: boolean;
  app: string | null;
  frequency: SuggestionFrequency;
  /** One popup; a new value restarts its animation and its timer. */
  token: number;
  /** In the profile store's order. */
  profiles: SuggestedProfile[];
  selectedProfileId: string | null;
}

export type CallActionName = 'record' | 'dismiss' | 'timeout';

/** The payload of "call:action"; `profileId` only with "record", and only when one was chosen. */
export interface CallAction {
  action: CallActionName;
  profileId?: string;
}

/** What the popup holds before the first "call:suggest"; hiding sends the same apart from the token. */
export const HIDDEN_SUGGESTION: Readonly<CallSuggestion> = Object.freeze({
  show: false,
  app: null,
  frequency: 'periodic',
  token: 0,
  profiles: [],
  selectedProfileId: null,
});

/** How long a periodic popup stays when nobody answers it. */
export const SUGGESTION_LIFE_MS = 30_000;
