import { afterEach, expect, it } from 'vitest';
import { installTestShell, removeTestShell } from './testShell';
import { installTraylessNotice, TRAYLESS_TITLE, useTrayless } from './trayless';
import { BackendEvent } from './events';

afterEach(() => {
  removeTestShell();
  localStorage.clear();
});

it('says why the window was minimised the first time only, in this and every later page life', async () => {
  const shell = installTestShell({
    'shell:notification.permission': () => 'granted',
    'shell:notification.show': () => null,
  });
  const stop = installTraylessNotice();
  expect(useTrayless.getState().trayless).toBe(false);
  shell.emit(BackendEvent.windowMinimisedWithoutTray, null);
  shell.emit(BackendEvent.windowMinimisedWithoutTray, null);
  await new Promise((r) => setTimeout(r, 0));
  expect(shell.argsOf('shell:notification.show').map((a) => a.title)).toStrictEqual([TRAYLESS_TITLE]);
  expect(useTrayless.getState().trayless).toBe(true);
  stop();

  const later = installTraylessNotice();
  shell.emit(BackendEvent.windowMinimisedWithoutTray, null);
  await new Promise((r) => setTimeout(r, 0));
  expect(shell.argsOf('shell:notification.show')).toHaveLength(1);
  later();
});
