// "Обработка": how the service treats what it recognises. These are account preferences, so they
// follow the user to every device; the service applies them itself.
import { LockMark } from '../../shared/ui/icons';
import type { AccountPreferences } from './preferences';
import { Choice, SettingRow, SettingsCard, SettingsNote, Switch, type ChoiceOption } from './rows';
import { useAccountPreferences, useSettingsServices } from './settingsServices';

const LANGUAGES: readonly ChoiceOption<AccountPreferences['transcribeLanguage']>[] = [
  { value: 'ru', label: 'Русский' },
  { value: 'en', label: 'English' },
  { value: 'auto', label: 'Авто' },
];

export function ProcessingSection() {
  const services = useSettingsServices();
  const preferences = useAccountPreferences(services);
  const patch = (change: Partial<AccountPreferences>) => services.patchPreferences(change);
  return (
    <>
      <SettingsCard>
        <SettingRow label="Язык распознавания">
          {({ labelId }) => (
            <Choice
              labelId={labelId}
              value={preferences.transcribeLanguage}
              options={LANGUAGES}
              onChange={(transcribeLanguage) => patch({ transcribeLanguage })}
            />
          )}
        </SettingRow>
        <SettingRow label="Очистка текста" hint="ИИ убирает слова-паразиты. Задержка +1–2 с">
          {({ labelId, hintId }) => (
            <Switch
              labelId={labelId}
              hintId={hintId}
              checked={preferences.cleanupEnabled}
              onChange={(cleanupEnabled) => patch({ cleanupEnabled })}
            />
          )}
        </SettingRow>
        <SettingRow label="Режим разработчика" hint="Сохраняет англ. термины и код как есть">
          {({ labelId, hintId }) => (
            <Switch
              labelId={labelId}
              hintId={hintId}
              checked={preferences.devModeEnabled}
              onChange={(devModeEnabled) => patch({ devModeEnabled })}
            />
          )}
        </SettingRow>
      </SettingsCard>
      <SettingsNote mark={<LockMark />}>
        <strong>Аудио не хранится.</strong> Запись отправляется на распознавание и сразу удаляется — на
        сервере остаётся только текст истории, который лежит локально на вашем компьютере.
      </SettingsNote>
    </>
  );
}
