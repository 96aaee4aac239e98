// Line icons of the main window, drawn in the text colour (currentColor) at any size.
import type { ReactNode } from 'react';

export type IconProps = { size?: number };

/** The frame every line icon is drawn in; features draw their own marks inside it too. */
export function Stroke({ size = 18, children }: IconProps & { children: ReactNode }) {
  return (
    <svg
      className="icon"
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.8}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      {children}
    </svg>
  );
}

export const HistoryIcon = (p: IconProps) => (
  <Stroke {...p}>
    <path d="M3.5 12a8.5 8.5 0 1 0 2.6-6.1" />
    <path d="M3.5 4.5v3.8h3.8" />
    <path d="M12 7.5V12l3 2" />
  </Stroke>
);

export const CallIcon = (p: IconProps) => (
  <Stroke {...p}>
    <rect x="3" y="6" width="12.5" height="12" rx="3" />
    <path d="m15.5 10.5 5-3v9l-5-3" />
  </Stroke>
);

export const PeopleIcon = (p: IconProps) => (
  <Stroke {...p}>
    <circle cx="9" cy="8.5" r="3.2" />
    <path d="M3.2 19c.6-3.2 2.9-5 5.8-5s5.2 1.8 5.8 5" />
    <path d="M15.5 5.6a3.2 3.2 0 0 1 0 6" />
    <path d="M17.3 14.3c1.9.6 3.1 2.2 3.5 4.7" />
  </Stroke>
);

export const NoteIcon = (p: IconProps) => (
  <Stroke {...p}>
    <path d="M6 3.5h8.5L19 8v12.5H6z" />
    <path d="M14 3.5V8.5h5" />
    <path d="M9 13h7M9 16.5h5" />
  </Stroke>
);

export const MicIcon = (p: IconProps) => (
  <Stroke {...p}>
    <rect x="9" y="3" width="6" height="11" rx="3" />
    <path d="M5.5 11a6.5 6.5 0 0 0 13 0" />
    <path d="M12 17.5V21" />
  </Stroke>
);

export const GearIcon = (p: IconProps) => (
  <Stroke {...p}>
    <circle cx="12" cy="12" r="3" />
    <path d="M19.4 13.5a7.6 7.6 0 0 0 0-3l2-1.6-2-3.4-2.4 1a7.6 7.6 0 0 0-2.6-1.5L14 2.5h-4l-.4 2.5A7.6 7.6 0 0 0 7 6.5l-2.4-1-2 3.4 2 1.6a7.6 7.6 0 0 0 0 3l-2 1.6 2 3.4 2.4-1a7.6 7.6 0 0 0 2.6 1.5l.4 2.5h4l.4-2.5a7.6 7.6 0 0 0 2.6-1.5l2.4 1 2-3.4z" />
  </Stroke>
);

export const CheckIcon = (p: IconProps) => (
  <Stroke {...p}>
    <path d="m5 12.5 4.5 4.5L19 7.5" />
  </Stroke>
);

export const CloseIcon = (p: IconProps) => (
  <Stroke {...p}>
    <path d="M6 6l12 12M18 6 6 18" />
  </Stroke>
);

export const CopyIcon = ({ size = 16 }: IconProps) => (
  <Stroke size={size}>
    <rect x="8.5" y="8.5" width="11.5" height="11.5" rx="2.5" />
    <path d="M15.5 8.5V6.5a2.5 2.5 0 0 0-2.5-2.5H6.5A2.5 2.5 0 0 0 4 6.5V13a2.5 2.5 0 0 0 2.5 2.5h2" />
  </Stroke>
);

export const TrashIcon = ({ size = 16 }: IconProps) => (
  <Stroke size={size}>
    <path d="M4.5 6.5h15" />
    <path d="M9.5 6.5V4.5h5v2" />
    <path d="M6.5 6.5l.9 12.2a2 2 0 0 0 2 1.8h5.2a2 2 0 0 0 2-1.8l.9-12.2" />
    <path d="M10.2 10.5v6M13.8 10.5v6" />
  </Stroke>
);

export const SearchIcon = ({ size = 16 }: IconProps) => (
  <Stroke size={size}>
    <circle cx="11" cy="11" r="6.5" />
    <path d="m16 16 4 4" />
  </Stroke>
);

/** A filled square, the usual "stop" for a running recording. */
export const StopIcon = ({ size = 14 }: IconProps) => (
  <svg className="icon" width={size} height={size} viewBox="0 0 24 24" aria-hidden="true">
    <rect x="5" y="5" width="14" height="14" rx="3" fill="currentColor" />
  </svg>
);

/** A filled triangle: continue a paused recording. */
export const PlayIcon = ({ size = 14 }: IconProps) => (
  <svg className="icon" width={size} height={size} viewBox="0 0 24 24" aria-hidden="true">
    <path
      d="M7.5 4.8v14.4a1 1 0 0 0 1.5.9l11.3-7.2a1 1 0 0 0 0-1.7L9 4a1 1 0 0 0-1.5.8z"
      fill="currentColor"
    />
  </svg>
);

/** Two filled bars: pause a running recording. */
export const PauseIcon = ({ size = 14 }: IconProps) => (
  <svg className="icon" width={size} height={size} viewBox="0 0 24 24" aria-hidden="true">
    <rect x="5.5" y="4.5" width="4.5" height="15" rx="1.5" fill="currentColor" />
    <rect x="14" y="4.5" width="4.5" height="15" rx="1.5" fill="currentColor" />
  </svg>
);

export const SendIcon = (p: IconProps) => (
  <Stroke {...p}>
    <path d="M20.5 3.5 10 14" />
    <path d="m20.5 3.5-6.5 17-4-6.5-6.5-4z" />
  </Stroke>
);

/** Ticked rows: tasks in a tracker. */
export const TodoListIcon = (p: IconProps) => (
  <Stroke {...p}>
    <path d="m3.5 6.5 1.8 1.8 3-3.3" />
    <path d="m3.5 14.5 1.8 1.8 3-3.3" />
    <path d="M11.5 7h9M11.5 15h9" />
  </Stroke>
);

export const PencilIcon = ({ size = 13 }: IconProps) => (
  <Stroke size={size}>
    <path d="M4 20h4L19 9a2.8 2.8 0 0 0-4-4L4 16z" />
    <path d="m13.5 6.5 4 4" />
  </Stroke>
);

/** A shield with a tick: the mark of the recording notice. */
export const ShieldCheckIcon = (p: IconProps) => (
  <Stroke {...p}>
    <path d="M12 3 4.5 6v5.5c0 4.6 3.1 8.3 7.5 9.5 4.4-1.2 7.5-4.9 7.5-9.5V6z" />
    <path d="m8.8 12.2 2.3 2.3 4.4-4.6" />
  </Stroke>
);

/** A filled dot, the usual "record". */
export const RecordIcon = ({ size = 12 }: IconProps) => (
  <svg className="icon" width={size} height={size} viewBox="0 0 24 24" aria-hidden="true">
    <circle cx="12" cy="12" r="8" fill="currentColor" />
  </svg>
);

export const ChatIcon = (p: IconProps) => (
  <Stroke {...p}>
    <path d="M4.5 5.5h15v10h-8l-4.5 3.5v-3.5H4.5z" />
    <path d="M8.5 9.5h7M8.5 12.5h4.5" />
  </Stroke>
);
