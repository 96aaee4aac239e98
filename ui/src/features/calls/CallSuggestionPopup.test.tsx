// The popup's page as its window sees it: "call:suggest" events in, "call:action" events out.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installTestShell, removeTestShell, type TestShell } from '../../shared/testShell';
import { PROFILE_CHOOSER_TITLE } from '../integrations';
import { CallSuggestionPopup } from './CallSuggestionPopup';
import { HIDDEN_SUGGESTION, type CallAction, type CallSuggestion } from './types';

let shell: TestShell;
let actions: CallAction[];

beforeEach(() => {
  vi.useFakeTimers();
  shell = installTestShell({}, 'suggest');
  actions = [];
  shell.listen('call:action', (payload) => actions.push(payload as CallAction));
});

afterEach(() => {
  cleanup();
  removeTestShell();
  vi.useRealTimers();
});

const suggestion = (changes: Partial<CallSuggestion> = {}): CallSuggestion => ({
  ...HIDDEN_SUGGESTION,
  show: true,
  app: 'Zoom',
  token: 1,
  ...changes,
});

const PROFILES = [
  { id: 'home', name: 'Дом', isDefault: true },
  { id: 'work', name: 'Работа', isDefault: false },
  { id: 'sales', name: 'Продажи', isDefault: false },
];

function suggest(payload: unknown): void {
  act(() => shell.emit('call:suggest', payload));
}

function renderPopup() {
  const { container } = render(<CallSuggestionPopup />);
  return {
    container,
    card: () => container.querySelector<HTMLElement>('.call-suggestion'),
    button: (text: string) => screen.getByText(text, { selector: 'button' }),
    cross: () => screen.getByTitle('Не сейчас'),
    chooser: () =>
      screen.queryByRole('combobox', { name: PROFILE_CHOOSER_TITLE }) as HTMLSelectElement | null,
    bar: () => container.querySelector<HTMLElement>('.call-suggestion__life'),
  };
}

describe('the suggestion popup', () => {
  it.each<[string, unknown[]]>([
    ['before any suggestion', []],
    ['once hidden', [suggestion(), { ...HIDDEN_SUGGESTION, token: 1 }]],
    ['for an event without an object', [suggestion(), 'show']],
  ])('draws nothing %s', (_, payloads) => {
    const { container } = renderPopup();
    payloads.forEach(suggest);
    expect(container.innerHTML).toBe('');
  });

  it.each([
    ['Zoom', 'Zoom · записать, чтобы не упустить мысли?'],
    [null, 'Записать, чтобы не упустить мысли?'],
  ])('names the application %j', (app, line) => {
    const popup = renderPopup();
    suggest(suggestion({ app, token: 7 }));
    const card = popup.card()!;
    expect(card.dataset.token).toBe('7');
    expect(card.querySelector('.call-suggestion__title')!.textContent).toBe('Похоже, идёт созвон');
    expect(card.querySelector('.call-suggestion__line')!.textContent).toBe(line);
    expect(popup.cross().getAttribute('aria-label')).toBe('Не сейчас');
    expect(popup.button('Записать созвон').className).toContain('--primary');
    expect(popup.chooser()).toBeNull();
  });

  it('builds a new card for a new token only, so the slide plays once per popup', () => {
    const popup = renderPopup();
    suggest(suggestion({ frequency: 'always', token: 3 }));
    const first = popup.card();
    suggest(suggestion({ frequency: 'always', token: 3 }));
    expect(popup.card()).toBe(first);
    suggest(suggestion({ frequency: 'always', token: 4 }));
    expect(popup.card()).not.toBe(first);
    expect(popup.card()!.dataset.token).toBe('4');
  });

  it.each<[string, Partial<CallSuggestion>, (p: ReturnType<typeof renderPopup>) => HTMLElement, CallAction]>([
    ['the cross', {}, (p) => p.cross(), { action: 'dismiss' }],
    ['"Не сейчас"', {}, (p) => p.button('Не сейчас'), { action: 'dismiss' }],
    ['"Записать созвон" with nothing selected', {}, (p) => p.button('Записать созвон'), { action: 'record' }],
    [
      '"Записать созвон" with a selection',
      { selectedProfileId: 'work' },
      (p) => p.button('Записать созвон'),
      { action: 'record', profileId: 'work' },
    ],
  ])('sends what %s means', (_, changes, press, sent) => {
    const popup = renderPopup();
    suggest(suggestion(changes));
    fireEvent.click(press(popup));
    expect(actions).toStrictEqual([sent]);
  });

  it('offers the profiles from the suggestion and records with the one chosen until the selection changes', () => {
    const popup = renderPopup();
    suggest(suggestion({ profiles: PROFILES, selectedProfileId: 'work' }));
    const chooser = popup.chooser()!;
    expect(Array.from(chooser.options, (o) => o.text)).toStrictEqual([
      'Дом · по умолчанию',
      'Работа',
      'Продажи',
    ]);
    expect([chooser.value, chooser.style.maxWidth]).toStrictEqual(['work', '316px']);
    const recordWith = () => {
      actions = [];
      fireEvent.click(popup.button('Записать созвон'));
      return actions[0]?.profileId;
    };

    fireEvent.change(chooser, { target: { value: 'sales' } });
    expect(recordWith()).toBe('sales');
    // The same suggestion again (an "always" popup is re-sent at every poll) keeps the choice.
    suggest(suggestion({ profiles: PROFILES, selectedProfileId: 'work' }));
    expect([popup.chooser()!.value, recordWith()]).toStrictEqual(['sales', 'sales']);
    // Another selection on the main page, or a new popup, starts from the selection again.
    suggest(suggestion({ profiles: PROFILES, selectedProfileId: 'home' }));
    expect([popup.chooser()!.value, recordWith()]).toStrictEqual(['home', 'home']);
    fireEvent.change(popup.chooser()!, { target: { value: 'sales' } });
    suggest(suggestion({ profiles: PROFILES, selectedProfileId: 'home', token: 2 }));
    expect([popup.chooser()!.value, recordWith()]).toStrictEqual(['home', 'home']);
  });

  // Each step: a suggestion (or null for none), then how long nobody answers.
  it.each<[string, [Partial<CallSuggestion> | null, number][], number[]]>([
    ['a periodic popup, at 30 s', [[{}, 40_000]], [30_000]],
    ['an "always" popup, never', [[{ frequency: 'always' }, 120_000]], []],
    [
      'a popup hidden early, never',
      [
        [{}, 20_000],
        [{ show: false }, 40_000],
      ],
      [],
    ],
    [
      'a new popup, 30 s after it came',
      [
        [{}, 20_000],
        [{ token: 2 }, 40_000],
      ],
      [50_000],
    ],
    [
      'the same popup sent again, still 30 s after it came',
      [
        [{}, 20_000],
        [{}, 40_000],
      ],
      [30_000],
    ],
    [
      'a popup turned periodic, 30 s after that',
      [
        [{ frequency: 'always' }, 20_000],
        [{}, 40_000],
      ],
      [50_000],
    ],
  ])('times out %s', async (_, steps, at) => {
    const timeouts: number[] = [];
    const started = Date.now();
    shell.listen('call:action', (payload) => {
      if ((payload as CallAction).action === 'timeout') timeouts.push(Date.now() - started);
    });
    renderPopup();
    for (const [changes, wait] of steps) {
      if (changes) suggest(suggestion(changes));
      await act(() => vi.advanceTimersByTimeAsync(wait));
    }
    expect(timeouts).toStrictEqual(at);
  });

  it('shows the remaining life of a periodic popup only', () => {
    const popup = renderPopup();
    suggest(suggestion());
    expect(popup.bar()!.style.animationDuration).toBe('30000ms');
    suggest(suggestion({ frequency: 'always' }));
    expect(popup.bar()).toBeNull();
  });
});
