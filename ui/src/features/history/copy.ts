// Copying from the history. The page's own clipboard is enough (the texts are short and the window
// has focus when the user clicks), and a write that fails is not reported: the user sees the
// confirmation either way and simply copies again if nothing arrived.
import { useCallback, useEffect, useRef, useState } from 'react';

/** How long a copy button says "Скопировано ✓". */
export const COPIED_MS = 1200;

export function copyToClipboard(text: string): void {
  try {
    navigator.clipboard?.writeText(text).catch(() => undefined);
  } catch {
    // a clipboard that refuses outright is treated like one that fails later
  }
}

/** Copies and then reports "just copied" for COPIED_MS; a new copy starts the time over. */
export function useCopy(): [copied: boolean, copy: (text: string) => void] {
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
