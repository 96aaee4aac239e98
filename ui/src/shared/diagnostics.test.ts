import { afterEach, describe, expect, it } from 'vitest';
import { frontendLog } from './diagnostics';
import { installTestShell, removeTestShell } from './testShell';

afterEach(removeTestShell);

describe('frontendLog', () => {
  it('sends the line and swallows a failure', async () => {
    const shell = installTestShell({
      frontend_log: () => {
        throw 'log file unavailable';
      },
    });
    // An unhandled rejection here would fail the run, so returning normally is the check.
    expect(frontendLog('start_hotkey failed: x')).toBeUndefined();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(shell.argsOf('frontend_log')).toStrictEqual([{ message: 'start_hotkey failed: x' }]);
  });
});
