import { act, cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SettingsDialog, type SettingsDialogProps } from './SettingsDialog';
import {
  registerSettingsSection,
  registerSettingsTab,
  resetSettingsTabsForTest,
  settingsTabs,
  type SettingsTabId,
} from './settingsTabs';

beforeEach(resetSettingsTabsForTest);
afterEach(cleanup);

const text = (content: string) => () => <p>{content}</p>;

function railAndBody() {
  const tabs = settingsTabs();
  return tabs.map((tab) => `${tab.id}:${tab.titled}:${tab.sections.map((s) => s.id).join('+')}`);
}

describe('the settings registry', () => {
  it('orders tabs and sections by their order, whatever order the features loaded in', () => {
    registerSettingsSection('about', { id: 'version', order: 20, Component: text('v') });
    registerSettingsTab({ id: 'about', label: 'О программе', order: 90, titled: false });
    registerSettingsTab({ id: 'recording', label: 'Запись', order: 20 });
    registerSettingsSection('about', { id: 'account', order: 10, Component: text('a') });
    registerSettingsTab({ id: 'general', label: 'Общие', order: 10 });
    expect(railAndBody()).toStrictEqual(['general:true:', 'recording:true:', 'about:false:account+version']);
  });

  it('replaces what is registered again under the same id instead of adding it twice', () => {
    const first = text('first');
    const second = text('second');
    for (const Component of [first, second]) {
      registerSettingsTab({ id: 'general', label: 'Общие', order: 10 });
      registerSettingsSection('general', { id: 'theme', order: 10, Component });
    }
    registerSettingsTab({ id: 'general', label: 'Основные', order: 10 });
    const tabs = settingsTabs();
    expect(tabs.map((t) => t.label)).toStrictEqual(['Основные']);
    expect(tabs[0]!.sections).toHaveLength(1);
    expect(tabs[0]!.sections[0]!.Component).toBe(second);
  });

  it('keeps one list between changes, so a component reading it does not redraw for nothing', () => {
    registerSettingsTab({ id: 'general', label: 'Общие', order: 10 });
    const before = settingsTabs();
    expect(settingsTabs()).toBe(before);
    registerSettingsSection('general', { id: 'theme', order: 10, Component: text('t') });
    expect(settingsTabs()).not.toBe(before);
  });
});

describe('the settings dialog', () => {
  function renderDialog(tab: SettingsTabId) {
    const props: SettingsDialogProps = {
      open: true,
      opening: 1,
      tab,
      onSelectTab: vi.fn(),
      onClose: vi.fn(),
    };
    render(<SettingsDialog {...props} />);
    return { props, dialog: screen.getByRole('dialog', { name: 'Настройки' }) };
  }

  beforeEach(() => {
    registerSettingsTab({ id: 'general', label: 'Общие', order: 10 });
    registerSettingsTab({ id: 'about', label: 'О программе', order: 90, titled: false });
    registerSettingsSection('general', { id: 'second', order: 20, Component: text('второй') });
    registerSettingsSection('general', { id: 'first', order: 10, Component: text('первый') });
    registerSettingsSection('about', { id: 'account', order: 10, Component: text('аккаунт') });
  });

  it('heads a titled tab with its label and shows its sections in order', () => {
    renderDialog('general');
    const body = document.querySelector('.settings__body')!;
    expect(body.className).toBe('settings__body');
    expect([...body.children].map((c) => `${c.tagName}:${c.textContent}`)).toStrictEqual([
      'H2:Общие',
      'P:первый',
      'P:второй',
    ]);
  });

  it('gives an untitled tab no heading and room under the close button', () => {
    renderDialog('about');
    const body = document.querySelector('.settings__body')!;
    expect(body.className).toBe('settings__body settings__body--untitled');
    expect(within(body as HTMLElement).queryByRole('heading')).toBeNull();
    expect(body.textContent).toBe('аккаунт');
  });

  it('opens a tab nobody registered on the first tab, and hands rail clicks to its owner', async () => {
    const user = userEvent.setup();
    const { props, dialog } = renderDialog('storage');
    const rail = within(within(dialog).getByRole('navigation', { name: 'Разделы настроек' }));
    expect(
      rail.getAllByRole('button').map((b) => [b.textContent, b.getAttribute('aria-current')]),
    ).toStrictEqual([
      ['Общие', 'page'],
      ['О программе', null],
    ]);
    await user.click(rail.getByRole('button', { name: 'О программе' }));
    expect(props.onSelectTab).toHaveBeenCalledExactlyOnceWith('about');
  });

  // The body scrolls; what one tab scrolled to must not carry over to what is shown next.
  it.each<[string, Partial<SettingsDialogProps>[]]>([
    ['another tab is chosen', [{ tab: 'about' }]],
    ['another tab is chosen and then the first again', [{ tab: 'about' }, { tab: 'general' }]],
    ['it is opened again while open', [{ opening: 2 }]],
    ['it is closed and opened again', [{ open: false }, { open: true, opening: 2 }]],
  ])('starts at the top when %s', (_, changes) => {
    let props: SettingsDialogProps = {
      open: true,
      opening: 1,
      tab: 'general',
      onSelectTab: vi.fn(),
      onClose: vi.fn(),
    };
    const { rerender } = render(<SettingsDialog {...props} />);
    const body = () => document.querySelector('.settings__body')!;
    body().scrollTop = 400;
    expect(body().scrollTop).toBe(400);
    for (const change of changes) {
      props = { ...props, ...change };
      rerender(<SettingsDialog {...props} />);
    }
    expect(body().scrollTop).toBe(0);
  });

  it('shows a tab registered while it is open', () => {
    const { dialog } = renderDialog('general');
    act(() => registerSettingsTab({ id: 'recording', label: 'Запись', order: 20 }));
    const rail = within(within(dialog).getByRole('navigation'));
    expect(rail.getAllByRole('button').map((b) => b.textContent)).toStrictEqual([
      'Общие',
      'Запись',
      'О программе',
    ]);
  });
});
