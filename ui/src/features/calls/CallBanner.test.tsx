// The main window's call banner: its words, its chooser, and its two buttons against a running
// detection (shell stand-in, fake clock).
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installTestShell, removeTestShell, type TestShell } from '../../shared/testShell';
import { useNavigationStore } from '../frame';
import { PROFILE_CHOOSER_TITLE, useProfileStore, type RoutingProfile } from '../integrations';
import { DEFAULT_SETTINGS, useSettingsStore } from '../settings';
import { CallBanner } from './CallBanner';
import {
  POLL_INTERVAL_MS,
  installCallDetection,
  resetCallDetectionForTest,
  useCallDetectorStore,
} from './detector';

const profiles = (...ids: string[]) =>
  ids.map((id, i) => ({ id, name: id, isDefault: i === 0, sortOrder: i }) as RoutingProfile);

let shell: TestShell;

beforeEach(() => {
  vi.useFakeTimers();
  resetCallDetectionForTest();
  useSettingsStore.setState({ ...DEFAULT_SETTINGS });
  useProfileStore.setState({ profiles: [], defaultProfileId: null, selectedId: null });
  useNavigationStore.setState({ section: 'history' });
});

afterEach(() => {
  cleanup();
  resetCallDetectionForTest();
  removeTestShell();
  vi.useRealTimers();
  localStorage.clear();
});

/** A detection running against a shell that reports `app` in a call. */
async function detecting(app: string | null) {
  shell = installTestShell({
    detect_call: () => ({ active: true, app }),
    'shell:window.current_monitor': () => null,
    'shell:window.primary_monitor': () => null,
  });
  // The window steps are not this test's business; whatever they meet goes to the console.
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  const startCall = vi.fn();
  installCallDetection({ meetingPhase: () => 'idle', startCall });
  await act(() => vi.advanceTimersByTimeAsync(0));
  const suggestions: unknown[] = [];
  shell.listen('call:suggest', (payload) => suggestions.push(payload));
  return { startCall, suggestions };
}

const text = () => document.querySelector('.update-banner__text')?.textContent ?? null;

describe('the call banner', () => {
  it.each([
    ['Zoom', 'Похоже, идёт созвон (Zoom). Записать, чтобы не упустить важные мысли?'],
    [null, 'Похоже, идёт созвон. Записать, чтобы не упустить важные мысли?'],
  ])('for the application %j reads %j', async (app, expected) => {
    await detecting(app);
    render(<CallBanner />);
    expect(text()).toBe(expected);
    expect(screen.getByText('Записать созвон', { selector: 'button' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Скрыть' }).getAttribute('title')).toBe('Скрыть');
  });

  it('draws nothing while no call is detected', () => {
    useCallDetectorStore.setState({ detected: false, app: 'Zoom' });
    const { container } = render(<CallBanner />);
    expect(container.innerHTML).toBe('');
  });

  it('carries the profile chooser, at most 150 px wide, only with two profiles or more', () => {
    useCallDetectorStore.setState({ detected: true, app: 'Zoom' });
    useProfileStore.setState({ profiles: profiles('home'), defaultProfileId: 'home' });
    render(<CallBanner />);
    const chooser = () => screen.queryByRole('combobox', { name: PROFILE_CHOOSER_TITLE });
    expect(chooser()).toBeNull();
    act(() => useProfileStore.setState({ profiles: profiles('home', 'work') }));
    expect(chooser()!.style.maxWidth).toBe('150px');
  });

  it('"Записать созвон" goes to the calls section, takes the popup away and starts the call', async () => {
    const { startCall, suggestions } = await detecting('Zoom');
    render(<CallBanner />);
    fireEvent.click(screen.getByText('Записать созвон', { selector: 'button' }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(useNavigationStore.getState().section).toBe('meetings');
    expect(startCall.mock.calls).toStrictEqual([['Zoom']]);
    expect(suggestions).toMatchObject([{ show: false }]);
  });

  it('"Скрыть" puts the offer off: the popup goes at once, the banner at the next poll', async () => {
    const { suggestions } = await detecting('Zoom');
    render(<CallBanner />);
    fireEvent.click(screen.getByRole('button', { name: 'Скрыть' }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(useCallDetectorStore.getState().snoozed).toBe(true);
    expect(suggestions).toMatchObject([{ show: false }]);
    expect(text()).not.toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS));
    expect(text()).toBeNull();
  });
});
