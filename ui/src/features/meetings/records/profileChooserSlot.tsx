// Where the routing-profile chooser goes in the section header. The chooser is the profile feature's
// own (shown only with two or more profiles); a test may put a stand-in in its place.
import { useSyncExternalStore, type ComponentType } from 'react';
import { ProfileChooser, useProfileStore } from '../../integrations';

// Held in an object that only changes when a stand-in is provided, so the header keeps its state.
let standIn: { Component: ComponentType } | null = null;
const listeners = new Set<() => void>();

/** Puts another chooser into every section header; returns the function that takes it out again. */
export function provideProfileChooser(component: ComponentType): () => void {
  const provided = { Component: component };
  standIn = provided;
  listeners.forEach((listener) => listener());
  return () => {
    if (standIn !== provided) return;
    standIn = null;
    listeners.forEach((listener) => listener());
  };
}

const subscribe = (listener: () => void) => {
  listeners.add(listener);
  return () => void listeners.delete(listener);
};

export function ProfileChooserSlot() {
  const provided = useSyncExternalStore(subscribe, () => standIn);
  const enough = useProfileStore((s) => s.profiles.length >= 2);
  if (!enough) return null;
  return provided ? <provided.Component /> : <ProfileChooser />;
}
