// The backend's own plumbing, below any feature: whether it answers, and its diagnostic log.
import { invoke, isShell } from './bridge';

/** "pong" when the backend is there and answering. */
export function ping(): Promise<string> {
  return invoke<string>('ping', {});
}

/** A line in the backend's diagnostic log, prefixed "[ui]" there. Logging never fails its caller. */
export function frontendLog(message: string): void {
  // In a plain browser there is no log file; the console is the nearest thing.
  if (!isShell()) {
    console.info(`[ui] ${message}`);
    return;
  }
  invoke('frontend_log', { message }).catch(() => undefined);
}
