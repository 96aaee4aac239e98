// Links that launch the program (vocadra://...). Those it was started with are kept by the shell
// until asked for; those arriving later, while a window is open, come as an event.
import { invoke, listen } from './bridge';
import { BackendEvent } from './events';

/** URLs from the command line of this run; empty when it was started normally. */
export function getCurrent(): Promise<string[]> {
  return invoke<string[]>('shell:deep_link.current', {});
}

/**
 * Calls `handler` with each URL that reaches the running program. Outside the shell nothing can
 * arrive, and the returned unsubscribe is then harmless to call.
 */
export function onDeepLink(handler: (url: string) => void): () => void {
  return listen<unknown>(BackendEvent.deepLinkReceived, (payload) => {
    if (typeof payload === 'string') handler(payload);
  });
}
