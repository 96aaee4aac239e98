// The third card of "Запись": whether to offer recording when a call is noticed, and how often.
import { Choice, SettingRow, SettingsCard, Switch, type ChoiceOption } from './rows';
import { useSettingsStore, type Settings } from './settingsStore';

const FREQUENCIES: readonly ChoiceOption<Settings['suggestCallFrequency']>[] = [
  { value: 'periodic', label: 'Периодически' },
  { value: 'always', label: 'Постоянно' },
];

export function CallSuggestionSection() {
  const suggest = useSettingsStore((s) => s.suggestCallRecording);
  const frequency = useSettingsStore((s) => s.suggestCallFrequency);
  const set = useSettingsStore((s) => s.set);
  return (
    <SettingsCard>
      <SettingRow
        label="Подсказывать запись при созвоне"
        hint="Подскажет начать запись, когда заметит активный созвон"
      >
        {({ labelId, hintId }) => (
          <Switch
            labelId={labelId}
            hintId={hintId}
            checked={suggest}
            onChange={(on) => set('suggestCallRecording', on)}
          />
        )}
      </SettingRow>
      {suggest && (
        <SettingRow label="Частота" hint="Как часто напоминать во время созвона">
          {({ labelId }) => (
            <Choice
              labelId={labelId}
              value={frequency}
              options={FREQUENCIES}
              onChange={(v) => set('suggestCallFrequency', v)}
            />
          )}
        </SettingRow>
      )}
    </SettingsCard>
  );
}
