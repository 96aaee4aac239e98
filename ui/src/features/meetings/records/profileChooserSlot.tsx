// Where the routing-profile chooser goes in the section header. The chooser itself comes with the
// profile settings; the feature that builds it hands its component in here. The place is only
// taken when the account has two or more profiles, since with one there is nothing to choose.
import { useSyncExternalStore, type ComponentType } from 'react';
import { useProfileStore } from '../../integrations';

// Held in an object that only changes when a chooser is provided, so the header keeps its state.
let chooser: { Component: ComponentType } | null = null;
const listeners = new Set<() => void>();

/** Puts the chooser into every section header; returns the function that takes it out again. */
export function provideProfileChooser(component: ComponentType): () => void {
  const provided = { Component: component };
  chooser = provided;
  listeners.forEach((listener) => listener());
  return () => {
    if (chooser !== provided) return;
    chooser = null;
    listeners.forEach((listener) => listener());
  };
}

const subscribe = (listener: () => void) => {
  listeners.add(listener);
  return () => void listeners.delete(listener);
};

export function ProfileChooserSlot() {
  const provided = useSyncExternalStore(subscribe, () => chooser);
  const enough = useProfileStore((s) => s.profiles.length >= 2);
  return provided && enough ? <provided.Component /> : null;
}
