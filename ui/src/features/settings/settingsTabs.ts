// The settings dialog's tabs and what each one shows. Features offer their own tabs and their own
// sections of someone else's tab, and the page plugs them in here, so a new tab never edits the
// dialog and the settings feature never imports the features that fill it.
import { useSyncExternalStore, type ComponentType } from 'react';

/**
 * Every tab the dialog knows, by the place it takes in the rail (its `order`): general 10,
 * recording 20, processing 30, integrations 40, profiles 50, storage 60, permissions 70,
 * updates 80, about 90. A tab nobody registered is simply absent.
 */
export type SettingsTabId =
  | 'general'
  | 'recording'
  | 'processing'
  | 'integrations'
  | 'profiles'
  | 'storage'
  | 'permissions'
  | 'updates'
  | 'about';

export interface SettingsTabDefinition {
  id: SettingsTabId;
  /** The rail's text, also the tab's heading. */
  label: string;
  /** Smaller comes first in the rail. */
  order: number;
  /** false when the tab's sections bring their own heading ("О программе"); the default is true. */
  titled?: boolean;
}

export interface SettingsSectionDefinition {
  /** Names the section within its tab; registering the same id again replaces it. */
  id: string;
  /** Smaller comes first within the tab. */
  order: number;
  Component: ComponentType;
}

export interface SettingsTab {
  id: SettingsTabId;
  label: string;
  order: number;
  titled: boolean;
  sections: readonly SettingsSectionDefinition[];
}

const tabDefinitions = new Map<SettingsTabId, SettingsTabDefinition>();
// Kept apart from the tabs, so a section may be registered before (or without) its tab.
const sectionDefinitions = new Map<SettingsTabId, Map<string, SettingsSectionDefinition>>();
const listeners = new Set<() => void>();

// Rebuilt on every change and otherwise kept, so the dialog sees one stable list between changes.
let snapshot: readonly SettingsTab[] = [];

// Ties in order go by id, so the result never depends on which feature happened to load first.
const byOrder = <T extends { order: number; id: string }>(a: T, b: T) =>
  a.order - b.order || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);

function publish(): void {
  snapshot = [...tabDefinitions.values()].sort(byOrder).map((tab) => ({
    id: tab.id,
    label: tab.label,
    order: tab.order,
    titled: tab.titled ?? true,
    sections: [...(sectionDefinitions.get(tab.id)?.values() ?? [])].sort(byOrder),
  }));
  for (const listener of [...listeners]) listener();
}

/** Adds a tab to the dialog's rail, or replaces the one with the same id (a module loaded twice). */
export function registerSettingsTab(tab: SettingsTabDefinition): void {
  tabDefinitions.set(tab.id, { ...tab });
  publish();
}

/** Adds a section to a tab's body, or replaces the one with the same id in that tab. */
export function registerSettingsSection(tab: SettingsTabId, section: SettingsSectionDefinition): void {
  let sections = sectionDefinitions.get(tab);
  if (!sections) sectionDefinitions.set(tab, (sections = new Map()));
  sections.set(section.id, { ...section });
  publish();
}

/** What a feature offers the dialog: tabs of its own, and sections of its own tabs or another's. */
export interface SettingsContribution {
  tabs?: readonly SettingsTabDefinition[];
  sections?: readonly (SettingsSectionDefinition & { tab: SettingsTabId })[];
}

/** Registers every tab and section of a feature's contribution. */
export function addToSettings({ tabs = [], sections = [] }: SettingsContribution): void {
  for (const tab of tabs) registerSettingsTab(tab);
  for (const { tab, ...section } of sections) registerSettingsSection(tab, section);
}

/** The registered tabs in rail order, each with its sections in order. */
export function settingsTabs(): readonly SettingsTab[] {
  return snapshot;
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

/** settingsTabs() for a component, which redraws when a feature registers something later. */
export function useSettingsTabs(): readonly SettingsTab[] {
  return useSyncExternalStore(subscribe, settingsTabs);
}

/** For tests: a dialog nobody has added anything to. */
export function resetSettingsTabsForTest(): void {
  tabDefinitions.clear();
  sectionDefinitions.clear();
  publish();
}
