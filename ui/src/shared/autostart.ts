// Whether the program starts with the user session. The shell owns the registration (login item,
// autostart entry, registry key), so the page only ever asks it, never remembers the state itself.
import { invoke } from './bridge';

export function isEnabled(): Promise<boolean> {
  return invoke<boolean>('shell:autostart.is_enabled', {});
}

export function enable(): Promise<void> {
  return invoke<void>('shell:autostart.enable', {});
}

export function disable(): Promise<void> {
  return invoke<void>('shell:autostart.disable', {});
}
