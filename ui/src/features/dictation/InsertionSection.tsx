// How a finished dictation reaches the window the user types in ("Запись").
import {
  Dropdown,
  SettingRow,
  SettingsCard,
  Switch,
  useSettingsStore,
  type DropdownOption,
  type PasteMethod,
} from '../settings';

const PASTE_METHODS: readonly (DropdownOption & { value: PasteMethod })[] = [
  { value: 'auto', label: 'Автоматически' },
  { value: 'ctrl_v', label: 'Ctrl+V' },
  { value: 'ctrl_shift_v', label: 'Ctrl+Shift+V' },
  { value: 'shift_insert', label: 'Shift+Insert' },
  { value: 'type', label: 'Печатать текст' },
];

export function InsertionSection() {
  const { pasteMethod, spaceAfterText, set } = useSettingsStore();
  return (
    <SettingsCard>
      <SettingRow label="Способ вставки" hint="В терминалах — их собственное сочетание">
        {({ labelId }) => (
          <Dropdown
            labelId={labelId}
            value={pasteMethod}
            options={PASTE_METHODS}
            onChange={(value) => {
              const chosen = PASTE_METHODS.find((m) => m.value === value);
              if (chosen) set('pasteMethod', chosen.value);
            }}
          />
        )}
      </SettingRow>
      <SettingRow label="Пробел после текста" hint="Чтобы следующая диктовка не слилась с этой">
        {({ labelId, hintId }) => (
          <Switch
            labelId={labelId}
            hintId={hintId}
            checked={spaceAfterText}
            onChange={(on) => set('spaceAfterText', on)}
          />
        )}
      </SettingRow>
    </SettingsCard>
  );
}
