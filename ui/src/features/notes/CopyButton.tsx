// The note dialog's copy buttons, alike to the record dialog's: the text goes to the page's
// clipboard and the button shows a green tick for a moment. A refused write is not reported; the tick
// shows either way and the user can copy again.
import { useEffect, useRef, useState } from 'react';
import { CheckIcon, CopyIcon } from '../../shared/ui/icons';

export const COPIED_MS = 1200;

export function CopyButton({ label, text }: { label: string; text: () => string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const copy = () => {
    try {
      navigator.clipboard?.writeText(text()).catch(() => undefined);
    } catch {
      // a clipboard that refuses outright is treated like one that fails later
    }
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  const shown = copied ? 'Скопировано' : label;
  return (
    <button
      type="button"
      className={`icon-button note-copy${copied ? ' note-copy--done' : ''}`}
      title={shown}
      aria-label={shown}
      onClick={copy}
    >
      {copied ? <CheckIcon size={15} /> : <CopyIcon size={15} />}
    </button>
  );
}
