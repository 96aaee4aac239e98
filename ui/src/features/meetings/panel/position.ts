// Where the user last left the panel, kept in page storage so the main page can put it back there
// the next time a recording starts.
import { useEffect } from 'react';
import { currentWindow, type PhysicalPosition } from '../../../shared/window';

export const REC_POSITION_KEY = 'vocadra-rec-pos';

/** The stored outer position in physical pixels; null when there is none or it cannot be read. */
export function readRecPosition(): PhysicalPosition | null {
  try {
    const raw = window.localStorage.getItem(REC_POSITION_KEY);
    if (raw === null) return null;
    const value = JSON.parse(raw) as { x?: unknown; y?: unknown } | null;
    if (typeof value !== 'object' || value === null) return null;
    const { x, y } = value;
    return typeof x === 'number' && Number.isFinite(x) && typeof y === 'number' && Number.isFinite(y)
      ? { x, y }
      : null;
  } catch {
    return null;
  }
}

/** Stores every position the shell reports for this page's own window. */
export function useRememberRecPosition(): void {
  useEffect(
    () =>
      currentWindow()?.onMoved(({ x, y }) => {
        try {
          window.localStorage.setItem(REC_POSITION_KEY, JSON.stringify({ x, y }));
        } catch {
          // Full or unavailable storage: the panel is then placed at its default corner next time.
        }
      }),
    [],
  );
}
