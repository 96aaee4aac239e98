// What each section of the main area shows. The page plugs in the content the features offer, so
// the frame never imports the features that fill it (the same arrangement as the settings dialog's
// tabs). A section nobody registered keeps its placeholder.
import { useSyncExternalStore, type ComponentType } from 'react';
import type { Section } from './navigation';

export interface SectionDefinition {
  section: Section;
  Component: ComponentType;
}

// One definition object per registration: the frame renders `definition.Component`, and an object
// that only changes when someone registers keeps the section's state across the frame's redraws.
const contents = new Map<Section, SectionDefinition>();
const listeners = new Set<() => void>();

/** Makes `Component` the content of `section`; registering again replaces the earlier one. */
export function registerSection(section: Section, Component: ComponentType): void {
  contents.set(section, { section, Component });
  for (const listener of [...listeners]) listener();
}

/** What is registered for `section`, or undefined while nobody has provided anything. */
export function sectionContent(section: Section): SectionDefinition | undefined {
  return contents.get(section);
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

/** sectionContent() for a component, which redraws when content is registered later. */
export function useSectionContent(section: Section): SectionDefinition | undefined {
  return useSyncExternalStore(subscribe, () => contents.get(section));
}

/** For tests: a frame nobody has given any section content. */
export function resetSectionsForTest(): void {
  contents.clear();
  for (const listener of [...listeners]) listener();
}
