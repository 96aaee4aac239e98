// Ending or restarting the whole program (all windows), e.g. after an update or a settings change
// that only takes effect on start.
import { invoke } from './bridge';

export function exit(code = 0): Promise<void> {
  return invoke<void>('shell:process.exit', { code });
}

export function restart(): Promise<void> {
  return invoke<void>('shell:process.restart', {});
}
