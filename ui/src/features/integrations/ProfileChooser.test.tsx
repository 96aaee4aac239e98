import { act, cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ProfileChooser, PROFILE_CHOOSER_TITLE } from './ProfileChooser';
import { resetProfilesForTest, useProfileStore } from './profileStore';
import { profile } from './testIntegrations';

beforeEach(resetProfilesForTest);
afterEach(cleanup);

const chooser = () =>
  screen.queryByRole('combobox', { name: PROFILE_CHOOSER_TITLE }) as HTMLSelectElement | null;

describe('the profile chooser', () => {
  it('appears only with two profiles or more', () => {
    useProfileStore.setState({
      profiles: [profile('home', 1, { isDefault: true })],
      defaultProfileId: 'home',
    });
    render(<ProfileChooser />);
    expect(chooser()).toBeNull();
    act(() => useProfileStore.setState((s) => ({ profiles: [...s.profiles, profile('work', 2)] })));
    expect(chooser()).not.toBeNull();
  });

  it('lists the profiles in order, marks the default one and follows the selection', async () => {
    useProfileStore.setState({
      profiles: [
        profile('home', 1, { name: 'Дом' }),
        profile('work', 2, { name: 'Работа', isDefault: true }),
      ],
      defaultProfileId: 'work',
    });
    const user = userEvent.setup();
    render(<ProfileChooser maxWidth={150} />);
    const select = chooser()!;
    expect(Array.from(select.options, (o) => [o.value, o.text])).toStrictEqual([
      ['home', 'Дом'],
      ['work', 'Работа · по умолчанию'],
    ]);
    expect([select.value, select.title, select.style.maxWidth]).toStrictEqual([
      'work',
      PROFILE_CHOOSER_TITLE,
      '150px',
    ]);

    await user.selectOptions(select, 'home');
    expect(useProfileStore.getState().selectedId).toBe('home');
    act(() => useProfileStore.getState().resetSelection());
    expect(select.value).toBe('work');
  });

  it('is at most 190 pixels wide unless told otherwise', () => {
    useProfileStore.setState({ profiles: [profile('a', 1), profile('b', 2)] });
    render(<ProfileChooser />);
    expect(chooser()!.style.maxWidth).toBe('190px');
  });

  it('given a list, chooses from it alone and hands the choice back', async () => {
    useProfileStore.setState({
      profiles: [profile('x', 1), profile('y', 2)],
      defaultProfileId: 'x',
    });
    const choices = [
      { id: 'home', name: 'Дом', isDefault: false },
      { id: 'work', name: 'Работа', isDefault: true },
    ];
    const onChange = vi.fn();
    const user = userEvent.setup();
    const { rerender } = render(<ProfileChooser choices={choices} value={null} onChange={onChange} />);
    const select = chooser()!;
    expect(Array.from(select.options, (o) => [o.value, o.text])).toStrictEqual([
      ['home', 'Дом'],
      ['work', 'Работа · по умолчанию'],
    ]);
    expect(select.value).toBe('work');

    await user.selectOptions(select, 'home');
    expect(onChange).toHaveBeenCalledExactlyOnceWith('home');
    expect(useProfileStore.getState().selectedId).toBeNull();
    rerender(<ProfileChooser choices={choices} value="home" onChange={onChange} />);
    expect(select.value).toBe('home');
    rerender(<ProfileChooser choices={choices.slice(1)} value="home" onChange={onChange} />);
    expect(chooser()).toBeNull();
  });
});
