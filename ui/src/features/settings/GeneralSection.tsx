// "Общие": how the program looks and whether it starts with the user session.
import { useEffect } from 'react';
import * as autostart from '../../shared/autostart';
import { platformText } from '../../shared/platformText';
import { Choice, SettingRow, SettingsCard, Switch, type ChoiceOption } from './rows';
import { useSettingsStore, type Settings } from './settingsStore';

const THEMES: readonly ChoiceOption<Settings['theme']>[] = [
  { value: 'auto', label: 'Авто' },
  { value: 'light', label: 'Светлая' },
  { value: 'dark', label: 'Тёмная' },
];

const ACCENTS: readonly ChoiceOption<Settings['accent']>[] = [
  { value: 'lime', label: 'Лайм' },
  { value: 'teal', label: 'Бирюза' },
];

export function GeneralSection() {
  const theme = useSettingsStore((s) => s.theme);
  const accent = useSettingsStore((s) => s.accent);
  const launchAtLogin = useSettingsStore((s) => s.launchAtLogin);
  const set = useSettingsStore((s) => s.set);

  // The shell owns the autostart entry (the user may have removed it by hand), so the switch is
  // read back from it every time the tab opens; no answer counts as off.
  useEffect(() => {
    let current = true;
    autostart.isEnabled().then(
      (enabled) => current && set('launchAtLogin', enabled === true),
      () => current && set('launchAtLogin', false),
    );
    return () => {
      current = false;
    };
  }, [set]);

  return (
    <SettingsCard>
      <SettingRow label="Тема" hint={platformText('themeHint')}>
        {({ labelId }) => (
          <Choice labelId={labelId} value={theme} options={THEMES} onChange={(v) => set('theme', v)} />
        )}
      </SettingRow>
      <SettingRow label="Цвет акцента">
        {({ labelId }) => (
          <Choice labelId={labelId} value={accent} options={ACCENTS} onChange={(v) => set('accent', v)} />
        )}
      </SettingRow>
      <SettingRow label="Запуск при входе в систему" hint={platformText('autostartHint')}>
        {({ labelId, hintId }) => (
          <Switch
            labelId={labelId}
            hintId={hintId}
            checked={launchAtLogin}
            onChange={(on) => {
              set('launchAtLogin', on);
              // A refusal of the shell leaves the switch where the user put it, as it says nothing
              // about the next try.
              void (on ? autostart.enable() : autostart.disable()).catch(() => undefined);
            }}
          />
        )}
      </SettingRow>
    </SettingsCard>
  );
}
