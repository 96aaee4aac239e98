import { afterEach, describe, expect, it } from 'vitest';
import { isPermissionGranted, requestPermission, sendNotification } from './notification';
import { installTestShell, removeTestShell } from './testShell';

afterEach(removeTestShell);

describe('permission', () => {
  it.each([
    ['granted', true],
    ['denied', false],
  ])('isPermissionGranted maps %s to %s', async (permission, granted) => {
    const shell = installTestShell({ 'shell:notification.permission': () => permission });
    await expect(isPermissionGranted()).resolves.toBe(granted);
    expect(shell.sent).toStrictEqual([['shell:notification.permission', {}]]);
  });

  it('requestPermission returns the shell’s answer', async () => {
    const shell = installTestShell({ 'shell:notification.request_permission': () => 'denied' });
    await expect(requestPermission()).resolves.toBe('denied');
    expect(shell.sent).toStrictEqual([['shell:notification.request_permission', {}]]);
  });
});

describe('sendNotification', () => {
  it.each([
    ['title and body', { title: 'Transcript ready', body: 'Meeting, 42 min' }],
    ['title only', { title: 'Transcript ready' }],
  ])('sends %s as given', async (_name, options) => {
    const shell = installTestShell({ 'shell:notification.show': () => null });
    await expect(sendNotification(options)).resolves.toBeNull();
    expect(shell.sent).toStrictEqual([['shell:notification.show', options]]);
  });

  it('returns the shell’s promise, so a failure can still be caught', async () => {
    installTestShell({ 'shell:notification.show': () => Promise.reject('notifications_unavailable') });
    await expect(sendNotification({ title: 'x' })).rejects.toBe('notifications_unavailable');
  });
});
