import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { listenForNavigation, useNavigationStore } from './navigation';
import { installTestShell, removeTestShell, type TestShell } from '../../shared/testShell';

const initial = useNavigationStore.getState();
let shell: TestShell;
let stop: () => void;

function view() {
  const { section, settingsOpen, settingsTab } = useNavigationStore.getState();
  return { section, settingsOpen, settingsTab };
}

beforeEach(() => {
  useNavigationStore.setState(initial, true);
  shell = installTestShell();
  stop = listenForNavigation();
});

afterEach(() => {
  stop();
  removeTestShell();
});

describe('tray navigation events', () => {
  it('starts on history with the dialog closed on the general tab', () => {
    expect(view()).toStrictEqual({ section: 'history', settingsOpen: false, settingsTab: 'general' });
  });

  it.each(['meetings', 'inperson', 'notes', 'history'] as const)(
    '"navigate" to %s shows that section',
    (id) => {
      useNavigationStore.getState().showSection(id === 'notes' ? 'meetings' : 'notes');
      shell.emit('navigate', id);
      expect(view().section).toBe(id);
    },
  );

  it.each([['settings'], ['about'], ['History'], [''], [null], [3], [{ section: 'notes' }]])(
    '"navigate" with %j changes nothing',
    (payload) => {
      useNavigationStore.getState().showSection('meetings');
      shell.emit('navigate', payload);
      expect(view()).toStrictEqual({ section: 'meetings', settingsOpen: false, settingsTab: 'general' });
    },
  );

  it('"open-settings" opens on general and "open-about" on about, replacing an open dialog', () => {
    useNavigationStore.getState().showSection('inperson');
    shell.emit('open-about');
    const aboutOpening = useNavigationStore.getState().settingsOpening;
    expect(view()).toStrictEqual({ section: 'inperson', settingsOpen: true, settingsTab: 'about' });

    shell.emit('open-settings');
    expect(view()).toStrictEqual({ section: 'inperson', settingsOpen: true, settingsTab: 'general' });
    expect(useNavigationStore.getState().settingsOpening).toBeGreaterThan(aboutOpening);
  });

  it('stops following the events once removed', () => {
    stop();
    shell.emit('navigate', 'notes');
    shell.emit('open-settings');
    expect(view()).toStrictEqual({ section: 'history', settingsOpen: false, settingsTab: 'general' });
  });
});

describe('settings dialog', () => {
  it('keeps the current section across opening and closing', () => {
    const nav = useNavigationStore.getState();
    nav.showSection('notes');
    nav.openSettings();
    nav.selectSettingsTab('about');
    nav.closeSettings();
    expect(view()).toStrictEqual({ section: 'notes', settingsOpen: false, settingsTab: 'about' });
    nav.openSettings();
    expect(view().settingsTab).toBe('general');
  });
});
