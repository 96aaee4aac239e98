// The suggestion popup's page: a card in the corner of the screen that offers to record the call the
// main page detected. It decides nothing itself; it shows what "call:suggest" says and sends every
// answer back as "call:action".
import { useEffect, useState } from 'react';
import { emit, listen } from '../../shared/bridge';
import { PageEvent } from '../../shared/events';
import { DRAWN_PART } from '../../shared/drawnParts';
import { CloseButton } from '../../shared/ui/CloseButton';
import { CallIcon } from '../../shared/ui/icons';
import { ProfileChooser } from '../integrations';
import { HIDDEN_SUGGESTION, SUGGESTION_LIFE_MS, type CallAction, type CallSuggestion } from './types';
import './suggestion.css';

export const SUGGESTION_TITLE = 'Похоже, идёт созвон';
const CHOOSER_MAX_WIDTH = 316;

export function suggestionLine(app: string | null): string {
  return app ? `${app} · записать, чтобы не упустить мысли?` : 'Записать, чтобы не упустить мысли?';
}

/** An event without an object hides the popup; a member the sender left out reads as its default. */
export function readCallSuggestion(payload: unknown): CallSuggestion {
  if (typeof payload !== 'object' || payload === null || Array.isArray(payload)) return HIDDEN_SUGGESTION;
  const read = { ...HIDDEN_SUGGESTION, ...(payload as Partial<CallSuggestion>) };
  return Array.isArray(read.profiles) ? read : { ...read, profiles: [] };
}

function send(action: CallAction): void {
  emit(PageEvent.callAction, action);
}

const dismiss = () => send({ action: 'dismiss' });

function useCallSuggestion(): CallSuggestion {
  const [suggestion, setSuggestion] = useState<CallSuggestion>(HIDDEN_SUGGESTION);
  useEffect(() => listen(PageEvent.callSuggest, (payload) => setSuggestion(readCallSuggestion(payload))), []);
  return suggestion;
}

/** One popup: rebuilt for every token, so its slide plays once per popup and its choice starts afresh. */
function SuggestionCard({ suggestion }: { suggestion: CallSuggestion }) {
  const { app, frequency, token, profiles, selectedProfileId } = suggestion;
  // The choice belongs to the selection it was made against: when the main page's selection
  // changes, the chooser goes back to it. The same selection sent again keeps the choice.
  const [choice, setChoice] = useState({ against: selectedProfileId, id: selectedProfileId });
  const chosenId = choice.against === selectedProfileId ? choice.id : selectedProfileId;
  const record = () =>
    send(chosenId === null ? { action: 'record' } : { action: 'record', profileId: chosenId });

  return (
    <div
      className="call-suggestion"
      data-token={token}
      role="dialog"
      aria-label={SUGGESTION_TITLE}
      {...DRAWN_PART}
    >
      <div className="call-suggestion__head">
        <span className="call-suggestion__mark">
          <CallIcon size={18} />
        </span>
        <div className="call-suggestion__words">
          <div className="call-suggestion__title">{SUGGESTION_TITLE}</div>
          <div className="call-suggestion__line">{suggestionLine(app)}</div>
        </div>
        <CloseButton className="call-suggestion__close" label="Не сейчас" size={14} onClick={dismiss} />
      </div>
      <ProfileChooser
        maxWidth={CHOOSER_MAX_WIDTH}
        choices={profiles}
        value={chosenId}
        onChange={(id) => setChoice({ against: selectedProfileId, id })}
      />
      <div className="call-suggestion__actions">
        <button
          type="button"
          className="call-suggestion__button call-suggestion__button--primary"
          onClick={record}
        >
          Записать созвон
        </button>
        <button type="button" className="call-suggestion__button" onClick={dismiss}>
          Не сейчас
        </button>
      </div>
      {frequency === 'periodic' && (
        <span
          className="call-suggestion__life"
          style={{ animationDuration: `${SUGGESTION_LIFE_MS}ms` }}
          aria-hidden="true"
        />
      )}
    </div>
  );
}

export function CallSuggestionPopup() {
  const suggestion = useCallSuggestion();
  const { show, frequency, token } = suggestion;

  // A periodic popup nobody answers goes away on its own; the main page brings it back later.
  useEffect(() => {
    if (!show || frequency !== 'periodic') return;
    const timer = setTimeout(() => send({ action: 'timeout' }), SUGGESTION_LIFE_MS);
    return () => clearTimeout(timer);
  }, [show, frequency, token]);

  if (!show) return null;
  return (
    <div className="call-suggestion-stage">
      <SuggestionCard key={token} suggestion={suggestion} />
    </div>
  );
}
