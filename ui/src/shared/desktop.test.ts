import { afterEach, describe, expect, it } from 'vitest';
import { openExternal, showNotification } from './desktop';
import { MAX_IN_APP_NOTICES, useInAppNotices } from './inAppNotices';
import { installTestShell, removeTestShell } from './testShell';

afterEach(removeTestShell);

describe('showNotification', () => {
  it.each([
    ['already permitted', 'granted', null, true],
    ['permitted when asked', 'denied', 'granted', true],
    ['refused when asked', 'denied', 'denied', false],
  ] as const)('%s', async (_name, permission, answer, shown) => {
    const shell = installTestShell({
      'shell:notification.permission': () => permission,
      'shell:notification.request_permission': () => answer,
      'shell:notification.show': () => null,
    });
    await showNotification('Напоминание о заметке', 'Созвон с Анной');
    expect(shell.argsOf('shell:notification.request_permission')).toHaveLength(answer === null ? 0 : 1);
    expect(shell.argsOf('shell:notification.show')).toStrictEqual(
      shown ? [{ title: 'Напоминание о заметке', body: 'Созвон с Анной' }] : [],
    );
  });
});

describe('showNotification where the desktop cannot show it', () => {
  afterEach(() => useInAppNotices.setState({ notices: [] }));

  const NO_SERVER =
    'notification: The name org.freedesktop.Notifications was not provided by any .service files';

  it.each([
    ['an end-of-call notice stays in the window', false],
    ['a reminder brings the main window forward as well', true],
  ] as const)('%s', async (_name, raiseWindow) => {
    const shell = installTestShell({
      'shell:notification.permission': () => 'granted',
      'shell:notification.show': () => {
        throw NO_SERVER;
      },
      'shell:window.show': () => null,
      'shell:window.set_focus': () => null,
    });
    await showNotification('Созвон обработан', 'Итоги готовы', { raiseWindow });
    await showNotification('Созвон обработан', 'Итоги готовы', { raiseWindow });
    expect(useInAppNotices.getState().notices.map(({ title, body }) => ({ title, body }))).toStrictEqual([
      { title: 'Созвон обработан', body: 'Итоги готовы' },
    ]);
    const raised = raiseWindow ? [{ label: 'main' }, { label: 'main' }] : [];
    expect(shell.argsOf('shell:window.show')).toStrictEqual(raised);
    expect(shell.argsOf('shell:window.set_focus')).toStrictEqual(raised);
  });

  it('keeps only the newest few', async () => {
    installTestShell({
      'shell:notification.permission': () => 'granted',
      'shell:notification.show': () => {
        throw NO_SERVER;
      },
    });
    for (let i = 1; i <= MAX_IN_APP_NOTICES + 2; i++) await showNotification(`Напоминание ${i}`, '');
    expect(useInAppNotices.getState().notices.map((n) => n.title)).toStrictEqual(
      Array.from({ length: MAX_IN_APP_NOTICES }, (_, i) => `Напоминание ${i + 3}`),
    );
  });

  it('shows nothing in the window when the desktop showed it', async () => {
    installTestShell({
      'shell:notification.permission': () => 'granted',
      'shell:notification.show': () => null,
    });
    await showNotification('Созвон обработан', 'Итоги готовы', { raiseWindow: true });
    expect(useInAppNotices.getState().notices).toStrictEqual([]);
  });
});

describe('openExternal', () => {
  it('hands the address to the system', async () => {
    const shell = installTestShell({ 'shell:opener.open_url': () => null });
    await openExternal('ms-settings:privacy-microphone');
    expect(shell.argsOf('shell:opener.open_url')).toStrictEqual([{ url: 'ms-settings:privacy-microphone' }]);
  });
});
