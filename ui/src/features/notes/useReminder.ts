import { useCallback, useEffect, useRef, useState } from 'react';
import { getReminder, subscribeReminders } from './reminderStore';

/** The note's reminder time as the file holds it, kept current while the dialog is open. */
export function useReminder(noteId: string): [number | null, () => void] {
  const [at, setAt] = useState<number | null>(null);
  const alive = useRef(true);
  const reread = useCallback(() => {
    void getReminder(noteId).then((value) => alive.current && setAt(value));
  }, [noteId]);
  useEffect(() => {
    alive.current = true;
    reread();
    const unsubscribe = subscribeReminders(reread);
    return () => {
      alive.current = false;
      unsubscribe();
    };
  }, [reread]);
  return [at, reread];
}
