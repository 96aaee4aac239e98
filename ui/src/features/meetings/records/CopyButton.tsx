// The copy buttons beside the record's blocks. Copying goes to the page's clipboard, as the history
// does; a write that fails is not reported, the tick shows either way and the user can copy again.
import { useCallback, useEffect, useRef, useState } from 'react';
import { CheckIcon, CopyIcon } from '../../../shared/ui/icons';

/** How long a copy button shows its tick. */
export const COPIED_MS = 1200;

function copyToClipboard(text: string): void {
  try {
    navigator.clipboard?.writeText(text).catch(() => undefined);
  } catch {
    // a clipboard that refuses outright is treated like one that fails later
  }
}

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

/** An icon button "Копировать: {caption}" that turns into a green tick for a moment after a copy. */
export function CopyButton({ caption, text }: { caption: string; text: () => string }) {
  const [copied, copy] = useCopy();
  const label = copied ? 'Скопировано' : `Копировать: ${caption.toLowerCase()}`;
  return (
    <button
      type="button"
      className={`icon-button record-copy${copied ? ' record-copy--done' : ''}`}
      title={label}
      aria-label={label}
      onClick={() => copy(text())}
    >
      {copied ? <CheckIcon size={15} /> : <CopyIcon size={15} />}
    </button>
  );
}
