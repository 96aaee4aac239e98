// "Горячая клавиша на Wayland": a Wayland desktop shows no program the keys of other windows, so the
// dictation key has to be the desktop's own shortcut running the remote-control command. The card is
// there only in a Wayland session and says what to bind where.
import { useEffect, useState } from 'react';
import { osInfo } from '../../shared/os';
import { KeyboardMark, ShieldMark } from '../../shared/ui/icons';

export const WAYLAND_HOTKEY_TITLE = 'Горячая клавиша на Wayland';

const COMMANDS = [
  ['нажатие', 'vocadra --dictation start'],
  ['отпускание', 'vocadra --dictation stop'],
] as const;

export function WaylandHotkeyCard() {
  const [wayland, setWayland] = useState(false);
  useEffect(() => {
    let shown = true;
    osInfo().then(
      (info) => shown && setWayland(info.desktopSession === 'wayland'),
      () => undefined,
    );
    return () => {
      shown = false;
    };
  }, []);
  if (!wayland) return null;

  return (
    <section className="settings-card permission" aria-label={WAYLAND_HOTKEY_TITLE}>
      <span className="permission__mark" aria-hidden="true">
        <KeyboardMark size={20} />
      </span>
      <div className="permission__body">
        <div className="permission__title">{WAYLAND_HOTKEY_TITLE}</div>
        <div className="permission__status permission__status--refused" role="status">
          <ShieldMark warning />
          Назначается в настройках рабочего стола
        </div>
        <p className="permission__hint">
          В сеансе Wayland программам не видны клавиши других окон, поэтому клавишу диктовки назначает сам
          рабочий стол. Привяжите к ней две команды:
        </p>
        <ul className="permission__hint permission__commands">
          {COMMANDS.map(([when, command]) => (
            <li key={command}>
              {when} — <code>{command}</code>
            </li>
          ))}
        </ul>
        <p className="permission__hint">
          В sway и Hyprland это две строки конфигурации (они есть в README). В GNOME и KDE создайте своё
          сочетание клавиш с командой <code>vocadra --dictation toggle</code>: первое нажатие начинает
          диктовку, второе отправляет её. Текст печатает виртуальная клавиатура (sway, Hyprland, river); где
          её нет, он остаётся в буфере обмена — вставьте его сочетанием Ctrl+V.
        </p>
      </div>
    </section>
  );
}
