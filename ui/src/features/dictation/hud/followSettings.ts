// The settings dialog lives in the main window; the HUD only learns of a change through page
// storage. Re-reading the record on that notification lets style, size and minimal view switch
// in the middle of a recording.
import { useEffect } from 'react';
import { SETTINGS_STORAGE_KEY, useSettingsStore } from '../../settings';

export function useSettingsFromOtherWindows(): void {
  useEffect(() => {
    const onStorage = (event: StorageEvent) => {
      // A null key means the whole of page storage was cleared: back to the defaults.
      if (event.key === SETTINGS_STORAGE_KEY || event.key === null) {
        void useSettingsStore.persist.rehydrate();
      }
    };
    window.addEventListener('storage', onStorage);
    return () => window.removeEventListener('storage', onStorage);
  }, []);
}
