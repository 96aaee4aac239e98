// Dialogs a feature shows over the main window whatever section is open (the recording notice can be
// asked for from the tray or a call suggestion). Registered like the sections' content, so the frame
// never imports the features that own them.
import { useSyncExternalStore, type ComponentType } from 'react';

let overlays: readonly { id: string; Component: ComponentType }[] = [];
const listeners = new Set<() => void>();

/** Adds `Component` over the frame; registering the same id again replaces it. */
export function registerOverlay(id: string, Component: ComponentType): void {
  overlays = [...overlays.filter((o) => o.id !== id), { id, Component }];
  for (const listener of [...listeners]) listener();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

export function useOverlays(): readonly { id: string; Component: ComponentType }[] {
  return useSyncExternalStore(subscribe, () => overlays);
}
