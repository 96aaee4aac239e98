// A stand-in for the injected shell object, for the wrapper tests. Commands are answered by the
// handlers a test passes in (a handler may return a value or a promise, or throw/reject with the
// shell's error string); anything unanswered rejects the way the real shell rejects an unknown
// command. Every invoke is recorded, and events are broadcast back to this page like the real shell.
import type { ShellHandler, VocadraShell } from './bridge';

// Declared as a method so that a handler may name the fields it expects (`({ path }: { path: string })`):
// TypeScript accepts a narrower parameter in a method, where it would refuse it in a function type.
interface CommandAnswer {
  answer(args: Record<string, unknown>): unknown;
}
export type CommandHandler = CommandAnswer['answer'];

export interface TestShell extends VocadraShell {
  /** Every invoke in order, as [command, args]; args is {} when the wrapper sent none. */
  readonly sent: [string, Record<string, unknown>][];
  /** Answer (or re-answer) a command. */
  handle(cmd: string, handler: CommandHandler): void;
  /** Commands sent so far with this name, as their args. */
  argsOf(cmd: string): Record<string, unknown>[];
  listenerCount(event: string): number;
}

export function installTestShell(commands: Record<string, CommandHandler> = {}, label = 'main'): TestShell {
  const answers = new Map(Object.entries(commands));
  const handlers = new Map<string, Set<ShellHandler>>();
  const sent: [string, Record<string, unknown>][] = [];
  const deliver = (event: string, payload: unknown) => {
    for (const h of [...(handlers.get(event) ?? [])]) h(payload ?? null, event);
  };
  const unlisten = (event: string, handler: ShellHandler) => void handlers.get(event)?.delete(handler);

  const shell: TestShell = {
    label,
    sent,
    invoke(cmd, args) {
      const plain = { ...(args ?? {}) } as Record<string, unknown>;
      sent.push([cmd, plain]);
      const answer = answers.get(cmd);
      if (!answer) return Promise.reject(`unknown command: ${cmd}`);
      return new Promise((resolve) => resolve(answer(plain)));
    },
    listen(event, handler) {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event)!.add(handler);
      return () => unlisten(event, handler);
    },
    unlisten,
    emit: (event, payload) => deliver(event, payload),
    emitTo(target, event, payload) {
      if (target === label) deliver(event, payload);
    },
    isShell: () => true,
    handle: (cmd, handler) => void answers.set(cmd, handler),
    argsOf: (cmd) => sent.filter(([name]) => name === cmd).map(([, args]) => args),
    listenerCount: (event) => handlers.get(event)?.size ?? 0,
  };
  window.__vocadra__ = shell;
  return shell;
}

export function removeTestShell(): void {
  delete window.__vocadra__;
}

/** A promise the test settles by hand, for commands whose answer must wait for the test. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
