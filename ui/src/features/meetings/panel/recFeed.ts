// The panel's copy of the state the main page's controller publishes. Every event replaces the whole
// state: the controller always sends all of it, so nothing of an older state may linger.
import { useEffect, useState } from 'react';
import { listen } from '../../../shared/bridge';
import { PageEvent } from '../../../shared/events';
import { HIDDEN_REC_PANEL, type RecPanelState } from '../types';

/** An event without an object (no payload, or a malformed one) hides the panel. */
export function readRecPanelState(payload: unknown): RecPanelState {
  if (typeof payload !== 'object' || payload === null || Array.isArray(payload)) return HIDDEN_REC_PANEL;
  // A member the sender left out reads as its hidden default rather than as undefined.
  return { ...HIDDEN_REC_PANEL, ...(payload as Partial<RecPanelState>) };
}

export function useRecPanelState(): RecPanelState {
  const [state, setState] = useState<RecPanelState>(HIDDEN_REC_PANEL);
  useEffect(() => listen(PageEvent.meetingRec, (payload) => setState(readRecPanelState(payload))), []);
  return state;
}
