// The copy buttons of the main window. The page's own clipboard is enough (the texts are short and
// the window has focus when the user clicks), and a write that fails is not reported: the button
// confirms either way and the user simply copies again if nothing arrived.
import { useCallback, useEffect, useRef, useState } from 'react';
import { CheckIcon, CopyIcon } from './icons';

/** How long a copy button confirms a copy. */
export const COPIED_MS = 1200;

function copyToClipboard(text: string): void {
  try {
    navigator.clipboard?.writeText(text).catch(() => undefined);
  } catch {
    // a clipboard that refuses outright is treated like one that fails later
  }
}

/** Copies and then reports "just copied" for COPIED_MS; a new copy starts the time over. */
function useCopy(): [copied: boolean, copy: (text: string) => void] {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = useCallback((text: string) => {
    copyToClipboard(text);
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  }, []);
  return [copied, copy];
}

export interface CopyButtonProps {
  /** The button's words, or an icon button's name, until a copy. */
  label: string;
  /** What is copied, read at the click. */
  text: string | (() => string);
  /**
   * 'text': a button whose words turn into "Скопировано ✓". 'tick': a small icon button that turns
   * into a green tick named "Скопировано". 'tint': an icon button that only turns green.
   */
  look: 'text' | 'tick' | 'tint';
}

export function CopyButton({ label, text, look }: CopyButtonProps) {
  const [copied, copy] = useCopy();
  const onClick = (event: { stopPropagation(): void }) => {
    // A copy is all a click on it does, also on a card that opens when clicked.
    event.stopPropagation();
    copy(typeof text === 'string' ? text : text());
  };
  if (look === 'text') {
    return (
      <button type="button" className="button button--secondary" onClick={onClick}>
        {copied ? 'Скопировано ✓' : label}
      </button>
    );
  }
  const name = copied && look === 'tick' ? 'Скопировано' : label;
  const classes = ['icon-button', look === 'tick' && 'copy-button--small', copied && 'copy-button--done'];
  return (
    <button
      type="button"
      className={classes.filter(Boolean).join(' ')}
      title={name}
      aria-label={name}
      onClick={onClick}
    >
      {look === 'tint' ? <CopyIcon /> : copied ? <CheckIcon size={15} /> : <CopyIcon size={15} />}
    </button>
  );
}
