// The dictation's own rows of the settings dialog: the ready signal ("Общие") and the HUD card
// ("Запись"). The HUD window follows these fields by itself through page storage.
import {
  Choice,
  SettingRow,
  SettingsCard,
  Switch,
  useSettingsStore,
  type ChoiceOption,
  type Settings,
} from '../settings';
import { playReadySound } from './readySound';

const READY_SOUNDS: readonly ChoiceOption<Settings['readySound']>[] = [
  { value: 'none', label: 'Нет' },
  { value: 'soft', label: 'Тихий' },
  { value: 'system', label: 'Системный' },
];

const HUD_SIZES: readonly ChoiceOption<Settings['hudSize']>[] = [
  { value: 'small', label: 'S' },
  { value: 'medium', label: 'M' },
  { value: 'large', label: 'L' },
];

const HUD_STYLES: readonly ChoiceOption<Settings['hudStyle']>[] = [
  { value: 'bars', label: 'Полосы' },
  { value: 'wave', label: 'Волна' },
  { value: 'dots', label: 'Точки' },
];

const HUD_POSITIONS: readonly ChoiceOption<Settings['hudPosition']>[] = [
  { value: 'top', label: 'Сверху' },
  { value: 'bottom', label: 'Снизу' },
];

export function ReadySoundSection() {
  const readySound = useSettingsStore((s) => s.readySound);
  const set = useSettingsStore((s) => s.set);
  return (
    <SettingsCard>
      <SettingRow label="Звук готовности" hint="Сигнал, когда текст распознан и вставлен">
        {({ labelId }) => (
          <Choice
            labelId={labelId}
            value={readySound}
            options={READY_SOUNDS}
            onChange={(value) => {
              set('readySound', value);
              // Let the user hear what they picked; a click is also what lets the page make sound.
              playReadySound(value);
            }}
          />
        )}
      </SettingRow>
    </SettingsCard>
  );
}

export function HudSection() {
  const { showHud, hudSize, hudStyle, hudPosition, hudMinimal, set } = useSettingsStore();
  return (
    <SettingsCard>
      <SettingRow label="Индикатор записи (HUD)" hint="Плавающая подсказка во время диктовки">
        {({ labelId, hintId }) => (
          <Switch labelId={labelId} hintId={hintId} checked={showHud} onChange={(on) => set('showHud', on)} />
        )}
      </SettingRow>
      {showHud && (
        <>
          <SettingRow label="Размер">
            {({ labelId }) => (
              <Choice
                labelId={labelId}
                value={hudSize}
                options={HUD_SIZES}
                onChange={(v) => set('hudSize', v)}
              />
            )}
          </SettingRow>
          <SettingRow label="Стиль">
            {({ labelId }) => (
              <Choice
                labelId={labelId}
                value={hudStyle}
                options={HUD_STYLES}
                onChange={(v) => set('hudStyle', v)}
              />
            )}
          </SettingRow>
          <SettingRow label="Положение">
            {({ labelId }) => (
              <Choice
                labelId={labelId}
                value={hudPosition}
                options={HUD_POSITIONS}
                onChange={(v) => set('hudPosition', v)}
              />
            )}
          </SettingRow>
          <SettingRow label="Минимальный вид" hint="Только волна, без таймера">
            {({ labelId, hintId }) => (
              <Switch
                labelId={labelId}
                hintId={hintId}
                checked={hudMinimal}
                onChange={(on) => set('hudMinimal', on)}
              />
            )}
          </SettingRow>
        </>
      )}
    </SettingsCard>
  );
}
