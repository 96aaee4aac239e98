import { afterEach, describe, expect, it } from 'vitest';
import { openExternal, showNotification } from './desktop';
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

describe('openExternal', () => {
  it('hands the address to the system', async () => {
    const shell = installTestShell({ 'shell:opener.open_url': () => null });
    await openExternal('ms-settings:privacy-microphone');
    expect(shell.argsOf('shell:opener.open_url')).toStrictEqual([{ url: 'ms-settings:privacy-microphone' }]);
  });
});
