// The dialog frame's own rules, which every dialog relies on: where the focus goes when it opens,
// stays while it is open and returns when it closes, and which of two open dialogs Escape and a
// press on the backdrop close. Each dialog's own tests cover its closing on its own.
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import userEvent, { type UserEvent } from '@testing-library/user-event';
import { useState, type ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Dialog, DialogFooter, DialogHeader, DialogTitle } from './Dialog';

afterEach(cleanup);

function Opener({ name, children }: { name: string; children?: ReactNode }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        {`Открыть ${name}`}
      </button>
      {open && (
        <Dialog className="test-dialog" onClose={() => setOpen(false)}>
          <DialogHeader>
            <DialogTitle className="test-dialog__title">{name}</DialogTitle>
          </DialogHeader>
          <input aria-label="Поле" />
          <button type="button" disabled>
            Недоступно
          </button>
          {children}
          <DialogFooter>
            <button type="button">Готово</button>
          </DialogFooter>
        </Dialog>
      )}
      <button type="button">Снаружи</button>
    </>
  );
}

const focused = () => {
  const active = document.activeElement as HTMLElement | null;
  return active?.getAttribute('aria-label') ?? active?.textContent ?? null;
};

async function openOne(): Promise<UserEvent> {
  const user = userEvent.setup();
  render(<Opener name="Первый" />);
  await user.click(screen.getByRole('button', { name: 'Открыть Первый' }));
  return user;
}

describe('the focus', () => {
  it('goes to the frame on opening, named by its title, and back to the opener on closing', async () => {
    const user = await openOne();
    const dialog = screen.getByRole('dialog', { name: 'Первый' });
    expect(document.activeElement).toBe(dialog);
    await user.click(screen.getByRole('button', { name: 'Закрыть' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(focused()).toBe('Открыть Первый');
  });

  it.each([
    ['Tab from the last control goes round to the first', 'Готово', false, 'Закрыть'],
    ['Shift+Tab from the first control goes round to the last', 'Закрыть', true, 'Готово'],
    ['Shift+Tab from the frame itself goes to the last control', null, true, 'Готово'],
    ['Tab between controls is the browser’s own, past a disabled one', 'Поле', false, 'Готово'],
    ['Tab from outside the frame comes back to the first control', 'Снаружи', false, 'Закрыть'],
    ['Shift+Tab from outside the frame comes back to the last control', 'Открыть Первый', true, 'Готово'],
  ])('%s', async (_, from, shift, to) => {
    const user = await openOne();
    const dialog = screen.getByRole('dialog');
    if (from === null) dialog.focus();
    else screen.getByRole(from === 'Поле' ? 'textbox' : 'button', { name: from }).focus();
    await user.tab({ shift });
    expect(focused()).toBe(to);
  });

  it('stays on a field that took it on opening', async () => {
    const user = userEvent.setup();
    render(
      <Opener name="Первый">
        <input aria-label="Сразу" autoFocus />
      </Opener>,
    );
    await user.click(screen.getByRole('button', { name: 'Открыть Первый' }));
    expect(focused()).toBe('Сразу');
  });
});

describe('two dialogs open, the second over the first', () => {
  function Both({ over = false, covered = false }: { over?: boolean; covered?: boolean }) {
    const [first, setFirst] = useState(true);
    const [second, setSecond] = useState(true);
    return (
      <>
        {first && (
          <Dialog className="first" label="Первый" onClose={() => setFirst(false)} covered={covered}>
            <button type="button">В первом</button>
          </Dialog>
        )}
        {second && (
          <Dialog className="second" label="Второй" onClose={() => setSecond(false)} over={over}>
            <button type="button">Во втором</button>
          </Dialog>
        )}
      </>
    );
  }

  const open = () =>
    screen
      .queryAllByRole('dialog')
      .map((d) => d.getAttribute('aria-label'))
      .join(' ');
  const backdropOf = (name: string) => screen.getByRole('dialog', { name }).parentElement!;
  const escape = () => fireEvent.keyDown(document, { key: 'Escape' });

  it.each([
    ['Escape closes only the one on top', () => escape(), 'Первый'],
    ['Escape twice closes both', () => [escape(), escape()], ''],
    [
      'a press on the top one’s backdrop closes only it',
      () => fireEvent.mouseDown(backdropOf('Второй')),
      'Первый',
    ],
    [
      'a press inside the top frame closes nothing',
      () => fireEvent.mouseDown(screen.getByText('Во втором')),
      'Первый Второй',
    ],
  ])('%s', (_, act, left) => {
    render(<Both />);
    act();
    expect(open()).toBe(left);
  });

  it('one covered by something else ignores Escape and its backdrop until it is uncovered', () => {
    const { rerender } = render(<Both covered />);
    escape();
    expect(open()).toBe('Первый');
    escape();
    fireEvent.mouseDown(backdropOf('Первый'));
    expect(open()).toBe('Первый');
    rerender(<Both />);
    escape();
    expect(open()).toBe('');
  });

  it('a dialog laid over keeps Escape from whatever listens on the page', () => {
    const page = vi.fn();
    document.addEventListener('keydown', page);
    try {
      render(<Both over />);
      fireEvent.keyDown(document.body, { key: 'Escape' });
      expect(open()).toBe('Первый');
      expect(page).not.toHaveBeenCalled();
    } finally {
      document.removeEventListener('keydown', page);
    }
  });
});
