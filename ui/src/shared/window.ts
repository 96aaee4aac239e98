// The app's own windows, addressed by label: a page can show, place and style any of the four, not
// only its own. The shell does the work and owns every check, so a bad label or a window it cannot
// act on comes back as its rejection text rather than being guessed at here.
import { invoke, listen, windowLabel } from './bridge';
import { BackendEvent } from './events';

export type WindowLabel = 'main' | 'hud' | 'rec' | 'suggest';

/** Device pixels, as the shell reports every position. */
export interface PhysicalPosition {
  x: number;
  y: number;
}

/** Device pixels, as the shell reports every size. */
export interface PhysicalSize {
  width: number;
  height: number;
}

// Logical pixels are scaled by the monitor's factor, physical ones are not. The unit has no default
// so that a position read back from the shell (physical) is never set again as logical by accident
// on a scaled monitor.
export type Unit = 'logical' | 'physical';

/** Where to put the window's outer top-left corner. */
export interface WindowPosition {
  unit: Unit;
  x: number;
  y: number;
}

export interface WindowSize {
  unit: Unit;
  width: number;
  height: number;
}

/** A part of a window that its page draws on, in logical pixels of the window; `radius` of every corner. */
export interface DrawnPart {
  x: number;
  y: number;
  width: number;
  height: number;
  radius: number;
}

export interface Monitor {
  name: string;
  position: PhysicalPosition;
  size: PhysicalSize;
  scaleFactor: number;
}

export class AppWindow {
  constructor(readonly label: WindowLabel) {}

  #send<T>(op: string, extra?: object): Promise<T> {
    return invoke<T>(`shell:window.${op}`, { label: this.label, ...extra });
  }

  show(): Promise<void> {
    return this.#send('show');
  }

  hide(): Promise<void> {
    return this.#send('hide');
  }

  isVisible(): Promise<boolean> {
    return this.#send('is_visible');
  }

  setFocus(): Promise<void> {
    return this.#send('set_focus');
  }

  // The fields are copied one by one: the caller's object may carry more (spread from a stored
  // layout, say), and the shell should see only what it reads.
  setSize(size: WindowSize): Promise<void> {
    return this.#send('set_size', { width: size.width, height: size.height, unit: size.unit });
  }

  setPosition(position: WindowPosition): Promise<void> {
    return this.#send('set_position', { x: position.x, y: position.y, unit: position.unit });
  }

  /** The outer top-left corner, frame included. */
  outerPosition(): Promise<PhysicalPosition> {
    return this.#send('outer_position');
  }

  /** The page's area, frame excluded. */
  innerSize(): Promise<PhysicalSize> {
    return this.#send('inner_size');
  }

  scaleFactor(): Promise<number> {
    return this.#send('scale_factor');
  }

  setAlwaysOnTop(value: boolean): Promise<void> {
    return this.#send('set_always_on_top', { value });
  }

  /** While true, clicks fall through the window to whatever lies below it. */
  setIgnoreCursorEvents(value: boolean): Promise<void> {
    return this.#send('set_ignore_cursor_events', { value });
  }

  /**
   * Which parts of the window its page draws on. The shell needs them only where the desktop composes no
   * windows: a see-through window there shows every pixel its page leaves transparent as black, so it
   * shows these parts alone (none for an empty list). Elsewhere nothing changes.
   */
  setDrawnParts(parts: readonly DrawnPart[]): Promise<void> {
    return this.#send('set_drawn_parts', {
      parts: parts.map(({ x, y, width, height, radius }) => ({ x, y, width, height, radius })),
    });
  }

  /** Moves the window with the held mouse button; call it from a drag area's mousedown. */
  startDragging(): Promise<void> {
    return this.#send('start_dragging');
  }

  /** The monitor the window is mostly on; null when the shell cannot tell. */
  currentMonitor(): Promise<Monitor | null> {
    return this.#send('current_monitor');
  }

  /**
   * Calls `handler` with the new outer position each time the window is moved.
   *
   * The shell tells only the moved window's own page, so a page hears its own window's moves and no
   * other's. A handle for another window therefore never calls `handler`: taking what this page
   * hears would report this page's window as if it were that one.
   */
  onMoved(handler: (position: PhysicalPosition) => void): () => void {
    if (windowLabel() !== this.label) return () => {};
    return listen<PhysicalPosition>(BackendEvent.windowMoved, (payload) => handler(payload));
  }
}

export function windowByLabel(label: WindowLabel): AppWindow {
  return new AppWindow(label);
}

/** The window this page runs in; null outside the shell, where a page has no window of its own. */
export function currentWindow(): AppWindow | null {
  const label = windowLabel();
  // The shell names each page after the window set's labels, so the cast holds inside it.
  return label === null ? null : new AppWindow(label as WindowLabel);
}

export function primaryMonitor(): Promise<Monitor | null> {
  return invoke<Monitor | null>('shell:window.primary_monitor', {});
}

export function availableMonitors(): Promise<Monitor[]> {
  return invoke<Monitor[]>('shell:window.available_monitors', {});
}
