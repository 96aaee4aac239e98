// The settings feature: the device settings every window shares, and the settings dialog whose
// tabs and sections the features offer and the page plugs in.
import { CallSuggestionSection } from './CallSuggestionSection';
import { GeneralSection } from './GeneralSection';
import { PermissionsSection } from './PermissionsSection';
import { ProcessingSection } from './ProcessingSection';
import { StorageSection } from './StorageSection';
import type { SettingsContribution } from './settingsTabs';

export { HotkeyHint } from './HotkeyHint';

export {
  DEFAULT_SETTINGS,
  SETTINGS_STORAGE_KEY,
  SETTINGS_VERSION,
  currentSettings,
  mergeStoredSettings,
  retentionSeconds,
  useSettingsStore,
  type AudioRetention,
  type ChordModifiers,
  type HotkeyBinding,
  type HotkeyMode,
  type ModifierKey,
  type PasteMethod,
  type Settings,
  type SettingsField,
  type SettingsState,
} from './settingsStore';
export {
  addToSettings,
  registerSettingsSection,
  registerSettingsTab,
  settingsTabs,
  useSettingsTabs,
  type SettingsContribution,
  type SettingsSectionDefinition,
  type SettingsTab,
  type SettingsTabDefinition,
  type SettingsTabId,
} from './settingsTabs';
export { SettingsDialog, type SettingsDialogProps } from './SettingsDialog';
export {
  Choice,
  Dropdown,
  SettingRow,
  SettingsCard,
  SettingsNote,
  Slider,
  Switch,
  type ChoiceOption,
  type DropdownOption,
} from './rows';
export {
  DEFAULT_PREFERENCES,
  readPreferences,
  type AccountPreferences,
  type MeetingStorageMode,
  type TranscribeLanguage,
} from './preferences';
export { provideSettingsServices, type LocalAudioStats, type SettingsServices } from './settingsServices';

// The settings' own tabs; the other features bring theirs. "О программе" brings no heading of its own:
// its sections start right under the close button.
export const coreSettings: SettingsContribution = {
  tabs: [
    { id: 'general', label: 'Общие', order: 10 },
    { id: 'recording', label: 'Запись', order: 20 },
    { id: 'processing', label: 'Обработка', order: 30 },
    { id: 'storage', label: 'Хранение данных', order: 60 },
    { id: 'permissions', label: 'Разрешения', order: 70 },
    { id: 'about', label: 'О программе', order: 90, titled: false },
  ],
  sections: [
    { tab: 'general', id: 'appearance', order: 10, Component: GeneralSection },
    // "Запись" is filled mostly by the dictation (its hotkeys first, then the HUD); the call card is last.
    { tab: 'recording', id: 'call-suggestion', order: 30, Component: CallSuggestionSection },
    { tab: 'processing', id: 'processing', order: 10, Component: ProcessingSection },
    { tab: 'storage', id: 'storage', order: 10, Component: StorageSection },
    { tab: 'permissions', id: 'permissions', order: 10, Component: PermissionsSection },
  ],
};
