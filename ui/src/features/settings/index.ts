// The settings feature: the device settings every window shares, and the settings dialog whose
// tabs and sections the other features register.
import { GeneralSection } from './GeneralSection';
import { registerSettingsSection, registerSettingsTab } from './settingsTabs';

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
  type Settings,
  type SettingsField,
  type SettingsState,
} from './settingsStore';
export {
  registerSettingsSection,
  registerSettingsTab,
  settingsTabs,
  useSettingsTabs,
  type SettingsSectionDefinition,
  type SettingsTab,
  type SettingsTabDefinition,
  type SettingsTabId,
} from './settingsTabs';
export { SettingsDialog, type SettingsDialogProps } from './SettingsDialog';
export { Choice, SettingRow, SettingsCard, Switch, type ChoiceOption } from './rows';

// The tabs that exist so far. "О программе" brings no heading of its own: its sections (the account
// pieces, registered by the session) start right under the close button.
registerSettingsTab({ id: 'general', label: 'Общие', order: 10 });
registerSettingsTab({ id: 'recording', label: 'Запись', order: 20 });
registerSettingsTab({ id: 'about', label: 'О программе', order: 90, titled: false });
registerSettingsSection('general', { id: 'appearance', order: 10, Component: GeneralSection });
