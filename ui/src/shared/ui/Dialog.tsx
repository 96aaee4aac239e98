// The one modal frame every dialog of the main window opens in: a backdrop over the page, the frame
// named by its title, the keyboard's focus kept inside while it is open and given back when it
// closes, and Escape or a press on the backdrop closing it.
import {
  createContext,
  useContext,
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type ReactNode,
} from 'react';
import { createPortal } from 'react-dom';
import { CloseButton } from './CloseButton';

interface Frame {
  titleId: string;
  close(): void;
}

const FrameContext = createContext<Frame | null>(null);

function useFrame(part: string): Frame {
  const frame = useContext(FrameContext);
  if (!frame) throw new Error(`${part} belongs inside a Dialog`);
  return frame;
}

// The open frames in the order they opened: only the last one, the one on top, keeps the focus
// and answers Escape.
const openFrames: HTMLElement[] = [];

const FOCUSABLE = 'a[href], button, input, select, textarea, [tabindex]';

function focusables(frame: HTMLElement): HTMLElement[] {
  return [...frame.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) => el.tabIndex >= 0 && !el.matches(':disabled') && !el.closest('[hidden]'),
  );
}

/** Tab and Shift+Tab go round inside the frame instead of leaving it for the page behind. */
function keepFocusInside(frame: HTMLElement, event: KeyboardEvent): void {
  const inside = focusables(frame);
  const first = inside[0];
  const last = inside[inside.length - 1];
  const active = document.activeElement;
  let next: HTMLElement | undefined;
  if (!first || !last) next = frame;
  else if (!frame.contains(active)) next = event.shiftKey ? last : first;
  else if (event.shiftKey && (active === first || active === frame)) next = last;
  else if (!event.shiftKey && active === last) next = first;
  if (!next) return;
  event.preventDefault();
  next.focus();
}

export interface DialogProps {
  /** The frame's own class: its size and padding, and what the tests find it by. */
  className: string;
  /** The dialog's name when it has no DialogTitle. */
  label?: string;
  /** Escape, a press on the backdrop and the header's close button. */
  onClose(): void;
  /**
   * Opened over another dialog: its backdrop lies over that one unblurred, and Escape is taken
   * before anything else hears it, so the dialog underneath stays open.
   */
  over?: boolean;
  /** Something is open over this dialog and owns Escape and the clicks until it closes. */
  covered?: boolean;
  /** Put in the page's body, for a dialog opened from inside another one's frame. */
  portal?: boolean;
  children: ReactNode;
}

export function Dialog({
  className,
  label,
  onClose,
  over = false,
  covered = false,
  portal = false,
  children,
}: DialogProps) {
  const frameRef = useRef<HTMLDivElement>(null);
  const titleId = useId();
  // Where the focus was before the dialog took it, read while the dialog is first drawn: an
  // autofocused field inside has taken it by the time any effect runs.
  const [opener] = useState(() => document.activeElement);
  const latest = useRef({ onClose, covered });
  useLayoutEffect(() => {
    latest.current = { onClose, covered };
  });

  useLayoutEffect(() => {
    const frame = frameRef.current!;
    openFrames.push(frame);
    return () => {
      openFrames.splice(openFrames.indexOf(frame), 1);
      // Back where it was, unless the user has put the focus somewhere else meanwhile.
      const active = document.activeElement;
      const lost = active === null || active === document.body || frame.contains(active);
      if (lost && opener instanceof HTMLElement && opener.isConnected) opener.focus();
    };
  }, [opener]);

  // The frame itself holds the focus unless something inside took it (an autofocused field).
  useEffect(() => {
    const frame = frameRef.current!;
    if (!frame.contains(document.activeElement)) frame.focus();
  }, []);

  useEffect(() => {
    const frame = frameRef.current!;
    const onKey = (event: KeyboardEvent) => {
      if (latest.current.covered || openFrames[openFrames.length - 1] !== frame) return;
      if (event.key === 'Tab') keepFocusInside(frame, event);
      if (event.key !== 'Escape') return;
      if (over) event.stopPropagation();
      latest.current.onClose();
    };
    // A dialog over another catches the key on its way down; the others hear it last, so a field
    // that takes Escape for itself (leaving an edit) can keep it from them.
    const target: EventTarget = over ? window : document;
    target.addEventListener('keydown', onKey as EventListener, over);
    return () => target.removeEventListener('keydown', onKey as EventListener, over);
  }, [over]);

  const dialog = (
    <div
      className={`dialog-backdrop${over ? ' dialog-backdrop--over' : ''}`}
      onMouseDown={(event) => {
        if (event.target === event.currentTarget && !covered) onClose();
      }}
    >
      <div
        className={`dialog ${className}`}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        aria-labelledby={label === undefined ? titleId : undefined}
        tabIndex={-1}
        ref={frameRef}
      >
        <FrameContext.Provider value={{ titleId, close: onClose }}>{children}</FrameContext.Provider>
      </div>
    </div>
  );
  return portal ? createPortal(dialog, document.body) : dialog;
}

/** The dialog's name: the element its frame is labelled by. */
export function DialogTitle({
  className,
  as: Tag = 'h2',
  children,
}: {
  className: string;
  as?: 'h2' | 'div';
  children: ReactNode;
}) {
  const { titleId } = useFrame('DialogTitle');
  return (
    <Tag className={className} id={titleId}>
      {children}
    </Tag>
  );
}

/** The cross that closes the dialog. */
export function DialogClose({ className }: { className?: string }) {
  const { close } = useFrame('DialogClose');
  return <CloseButton className={className} label="Закрыть" onClick={close} />;
}

/** The top of the dialog: what `children` put there, then the cross. */
export function DialogHeader({
  className = 'dialog-header',
  closeClassName,
  children,
}: {
  className?: string;
  closeClassName?: string;
  children: ReactNode;
}) {
  return (
    <header className={className}>
      {children}
      <DialogClose className={closeClassName} />
    </header>
  );
}

/** The row of actions along the dialog's bottom edge. */
export function DialogFooter({ className, children }: { className?: string; children: ReactNode }) {
  return <footer className={className ? `dialog-footer ${className}` : 'dialog-footer'}>{children}</footer>;
}
