import { useSettingsStore } from './settingsStore';

/** "Зажми/Нажми [key] и говори": how to dictate with the hotkey as it is set now. */
export function HotkeyHint() {
  const label = useSettingsStore((s) => s.hotkey.label);
  const mode = useSettingsStore((s) => s.mode);
  return (
    <p className="empty__hint">
      {mode === 'toggle' ? 'Нажми' : 'Зажми'} <kbd className="keycap">{label}</kbd> и говори
    </p>
  );
}
