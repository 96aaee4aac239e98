// Line icons of the main window, drawn in the text colour (currentColor) at any size.
import type { ReactNode } from 'react';

export type IconProps = { size?: number };

/** The frame every line icon is drawn in. */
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

// ---- the chat

/** Four-pointed sparkles: answers written for the user. */
export const SparkleMark = ({ size = 18 }: IconProps) => (
  <svg
    className="icon"
    width={size}
    height={size}
    viewBox="0 0 24 24"
    fill="none"
    stroke="currentColor"
    strokeWidth={1.8}
    strokeLinejoin="round"
    aria-hidden="true"
  >
    <path d="M10 3.5c.6 3.9 2.6 5.9 6.5 6.5-3.9.6-5.9 2.6-6.5 6.5-.6-3.9-2.6-5.9-6.5-6.5 3.9-.6 5.9-2.6 6.5-6.5z" />
    <path d="M18 14.5c.3 1.9 1.1 2.7 3 3-1.9.3-2.7 1.1-3 3-.3-1.9-1.1-2.7-3-3 1.9-.3 2.7-1.1 3-3z" />
  </svg>
);

/** An arrow up: send the question. */
export const ArrowUpMark = ({ size = 16 }: IconProps) => (
  <svg
    className="icon"
    width={size}
    height={size}
    viewBox="0 0 24 24"
    fill="none"
    stroke="currentColor"
    strokeWidth={2.2}
    strokeLinecap="round"
    strokeLinejoin="round"
    aria-hidden="true"
  >
    <path d="M12 19V5M5.5 11.5 12 5l6.5 6.5" />
  </svg>
);

// ---- the notes

export const CalendarMark = ({ size = 16 }: IconProps) => (
  <Stroke size={size}>
    <rect x="3.5" y="5" width="17" height="15.5" rx="3" />
    <path d="M3.5 10h17M8 3v4M16 3v4" />
  </Stroke>
);

export const BellMark = ({ size = 16 }: IconProps) => (
  <Stroke size={size}>
    <path d="M6 16.5V11a6 6 0 0 1 12 0v5.5l1.5 2h-15z" />
    <path d="M10 20.5a2.2 2.2 0 0 0 4 0" />
  </Stroke>
);

/** A notebook with its spiral binding: the mark of an empty day. */
export const NotebookMark = ({ size = 16 }: IconProps) => (
  <Stroke size={size}>
    <rect x="5.5" y="3.5" width="14" height="17" rx="2.5" />
    <path d="M3.5 8h4M3.5 12h4M3.5 16h4" />
    <path d="M10.5 8.5h5.5M10.5 12h4" />
  </Stroke>
);

export const ArrowMark = ({ direction, size = 16 }: IconProps & { direction: 'back' | 'forward' }) => (
  <Stroke size={size}>
    <path d={direction === 'back' ? 'm14.5 6-6 6 6 6' : 'm9.5 6 6 6-6 6'} />
  </Stroke>
);

export const ChevronMark = ({ open, size = 14 }: IconProps & { open: boolean }) => (
  <Stroke size={size}>
    <path d={open ? 'm6 9.5 6 6 6-6' : 'm9.5 6 6 6-6 6'} />
  </Stroke>
);

// ---- the settings cards

export const LockMark = (p: IconProps) => (
  <Stroke {...p}>
    <rect x="5" y="10.5" width="14" height="10" rx="2.5" />
    <path d="M8.5 10.5V7.5a3.5 3.5 0 0 1 7 0v3" />
    <path d="M12 14.5v2" />
  </Stroke>
);

export const DriveMark = (p: IconProps) => (
  <Stroke {...p}>
    <rect x="3.5" y="13" width="17" height="6.5" rx="2" />
    <path d="M5.5 13 8 5.5h8l2.5 7.5" />
    <path d="M16.5 16.3h.01M13.5 16.3h.01" />
  </Stroke>
);

export const InfoMark = (p: IconProps) => (
  <Stroke {...p}>
    <circle cx="12" cy="12" r="8.5" />
    <path d="M12 11v5.5" />
    <path d="M12 7.8h.01" />
  </Stroke>
);

export const KeyboardMark = (p: IconProps) => (
  <Stroke {...p}>
    <rect x="2.5" y="6" width="19" height="12" rx="2.5" />
    <path d="M6.5 10h.01M10 10h.01M14 10h.01M17.5 10h.01M8 14h8" />
  </Stroke>
);

export const PasteMark = (p: IconProps) => (
  <Stroke {...p}>
    <path d="M9 4.5H7a2 2 0 0 0-2 2v12a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2v-12a2 2 0 0 0-2-2h-2" />
    <rect x="9" y="3" width="6" height="3.5" rx="1.2" />
    <path d="M9 12h6M9 15.5h4" />
  </Stroke>
);

export const SpeakerMark = (p: IconProps) => (
  <Stroke {...p}>
    <path d="M4 9.5h3.5L12 5.5v13l-4.5-4H4z" />
    <path d="M15.5 9a4.2 4.2 0 0 1 0 6M18.2 6.5a8 8 0 0 1 0 11" />
  </Stroke>
);

/** The small shield before a permission's status: a tick when granted, an exclamation when not. */
export const ShieldMark = ({ warning = false, size = 13 }: IconProps & { warning?: boolean }) => (
  <Stroke size={size}>
    <path d="M12 3 4.5 6v5.5c0 4.6 3.1 8.3 7.5 9.5 4.4-1.2 7.5-4.9 7.5-9.5V6z" />
    {warning ? <path d="M12 8.5v4.5M12 16.2h.01" /> : <path d="m8.8 12.2 2.3 2.3 4.4-4.6" />}
  </Stroke>
);

// ---- the linked services, drawn in their own colours

export function AsanaLogo({ size = 22 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden="true" className="service-mark">
      <circle cx="12" cy="7" r="4.2" fill="#f06a6a" />
      <circle cx="6.2" cy="16" r="4.2" fill="#f06a6a" />
      <circle cx="17.8" cy="16" r="4.2" fill="#f06a6a" />
    </svg>
  );
}

export function DriveLogo({ size = 22 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden="true" className="service-mark">
      <path d="M8.6 3.5h6.8l7 12.1h-6.8z" fill="#ffba00" />
      <path d="M8.6 3.5 12 9.4 5 21.5l-3.4-5.9z" fill="#0f9d58" />
      <path d="M5 21.5h14l3.4-5.9H8.4z" fill="#4285f4" />
    </svg>
  );
}

/** The green tick before a linked account's name. */
export function LinkedTick() {
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" aria-hidden="true" className="integration-tick">
      <path
        d="m5 12.5 4.5 4.5L19 7.5"
        fill="none"
        stroke="currentColor"
        strokeWidth="2.6"
        strokeLinecap="round"
        strokeLinejoin="round"
      />
    </svg>
  );
}

/** The sign-in with Google. */
export function GoogleLogo() {
  return (
    <svg className="signin__google-icon" width="18" height="18" viewBox="0 0 48 48" aria-hidden="true">
      <path
        fill="#FFC107"
        d="M43.6 20.1H42V20H24v8h11.3C33.7 32.7 29.2 36 24 36c-6.6 0-12-5.4-12-12s5.4-12 12-12c3.1 0 5.8 1.2 7.9 3.1l5.7-5.7C34 6.1 29.3 4 24 4 12.9 4 4 12.9 4 24s8.9 20 20 20 20-8.9 20-20c0-1.3-.1-2.6-.4-3.9z"
      />
      <path
        fill="#FF3D00"
        d="M6.3 14.7l6.6 4.8C14.7 15.1 19 12 24 12c3.1 0 5.8 1.2 7.9 3.1l5.7-5.7C34 6.1 29.3 4 24 4 16.3 4 9.7 8.3 6.3 14.7z"
      />
      <path
        fill="#4CAF50"
        d="M24 44c5.2 0 9.9-2 13.4-5.2l-6.2-5.2C29.2 35.1 26.7 36 24 36c-5.2 0-9.6-3.3-11.3-7.9l-6.5 5C9.5 39.6 16.2 44 24 44z"
      />
      <path
        fill="#1976D2"
        d="M43.6 20.1H42V20H24v8h11.3c-.8 2.2-2.2 4.2-4.1 5.6l6.2 5.2C37 39.2 44 34 44 24c0-1.3-.1-2.6-.4-3.9z"
      />
    </svg>
  );
}
