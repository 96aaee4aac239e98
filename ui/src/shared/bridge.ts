// Typed access to the desktop shell. The shell injects `window.__vocadra__` before any page script
// runs; outside it (a plain browser during UI work, or the test runner) these functions fall back to
// an in-page event bus so a page still hears its own events, and `invoke` rejects with NOT_IN_SHELL.
// Events are named only from the list in events.ts.
import type { EventName } from './events';

export type ShellHandler = (payload: unknown, event: string) => void;

export interface VocadraShell {
  readonly label: string;
  invoke(cmd: string, args?: object): Promise<unknown>;
  listen(event: string, handler: ShellHandler): () => void;
  unlisten(event: string, handler: ShellHandler): void;
  emit(event: string, payload?: unknown): void;
  emitTo(target: string, event: string, payload?: unknown): void;
  isShell(): boolean;
}

declare global {
  interface Window {
    __vocadra__?: VocadraShell;
  }
}

export const NOT_IN_SHELL = 'not_in_shell';

// Looked up on every call rather than cached at import: a module may be evaluated before the
// shell object is visible to it (tests install it late, and so could a reloaded page).
function shell(): VocadraShell | null {
  const candidate = typeof window === 'undefined' ? undefined : window.__vocadra__;
  return candidate && typeof candidate.isShell === 'function' && candidate.isShell() ? candidate : null;
}

export function isShell(): boolean {
  return shell() !== null;
}

export function windowLabel(): string | null {
  return shell()?.label ?? null;
}

// Callers match backend error codes with === and includes(), so a rejection is always a string:
// the shell's own strings pass through untouched, anything else is reduced to its message.
function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

export function invoke<T = unknown>(cmd: string, args?: object): Promise<T> {
  const s = shell();
  if (!s) return Promise.reject(NOT_IN_SHELL);
  try {
    const pending = args === undefined ? s.invoke(cmd) : s.invoke(cmd, args);
    return Promise.resolve(pending).then(
      (value) => value as T,
      (error: unknown) => Promise.reject(errorText(error)),
    );
  } catch (error) {
    return Promise.reject(errorText(error));
  }
}

const localHandlers = new Map<string, Set<ShellHandler>>();

function deliverLocally(event: string, payload: unknown): void {
  const handlers = localHandlers.get(event);
  if (!handlers) return;
  // A snapshot, so a handler that subscribes during delivery only hears the next emit.
  for (const handler of [...handlers]) {
    try {
      handler(payload ?? null, event);
    } catch (error) {
      console.error(`listener for "${event}" failed`, error);
    }
  }
}

export function listen<T = unknown>(
  event: EventName,
  handler: (payload: T, event: string) => void,
): () => void {
  const h = handler as ShellHandler;
  const s = shell();
  if (s) return s.listen(event, h);
  let handlers = localHandlers.get(event);
  if (!handlers) localHandlers.set(event, (handlers = new Set()));
  handlers.add(h);
  return () => unlistenLocally(event, h);
}

function unlistenLocally(event: string, handler: ShellHandler): void {
  const handlers = localHandlers.get(event);
  if (!handlers) return;
  handlers.delete(handler);
  if (handlers.size === 0) localHandlers.delete(event);
}

export function unlisten<T = unknown>(event: EventName, handler: (payload: T, event: string) => void): void {
  const h = handler as ShellHandler;
  const s = shell();
  if (s) s.unlisten(event, h);
  else unlistenLocally(event, h);
}

export function emit(event: EventName, payload?: unknown): void {
  const s = shell();
  // The shell echoes broadcasts back to the sender, so delivering locally as well would double them.
  if (!s) deliverLocally(event, payload);
  else if (payload === undefined) s.emit(event);
  else s.emit(event, payload);
}

export function emitTo(target: string, event: EventName, payload?: unknown): void {
  const s = shell();
  // Without the shell this page has no label, so no target can name it.
  if (!s) return;
  if (payload === undefined) s.emitTo(target, event);
  else s.emitTo(target, event, payload);
}
