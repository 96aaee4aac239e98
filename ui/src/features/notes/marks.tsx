// The notes section's own line marks, drawn like the shared icons: in the text colour, at any size.
import type { ReactNode } from 'react';

function Stroke({ size = 16, children }: { size?: number; children: ReactNode }) {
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

export const CalendarMark = ({ size }: { size?: number }) => (
  <Stroke size={size}>
    <rect x="3.5" y="5" width="17" height="15.5" rx="3" />
    <path d="M3.5 10h17M8 3v4M16 3v4" />
  </Stroke>
);

export const BellMark = ({ size }: { size?: number }) => (
  <Stroke size={size}>
    <path d="M6 16.5V11a6 6 0 0 1 12 0v5.5l1.5 2h-15z" />
    <path d="M10 20.5a2.2 2.2 0 0 0 4 0" />
  </Stroke>
);

/** A notebook with its spiral binding: the mark of an empty day. */
export const NotebookMark = ({ size }: { size?: number }) => (
  <Stroke size={size}>
    <rect x="5.5" y="3.5" width="14" height="17" rx="2.5" />
    <path d="M3.5 8h4M3.5 12h4M3.5 16h4" />
    <path d="M10.5 8.5h5.5M10.5 12h4" />
  </Stroke>
);

export const ArrowMark = ({ direction, size }: { direction: 'back' | 'forward'; size?: number }) => (
  <Stroke size={size}>
    <path d={direction === 'back' ? 'm14.5 6-6 6 6 6' : 'm9.5 6 6 6-6 6'} />
  </Stroke>
);

export const ChevronMark = ({ open, size = 14 }: { open: boolean; size?: number }) => (
  <Stroke size={size}>
    <path d={open ? 'm6 9.5 6 6 6-6' : 'm9.5 6 6 6-6 6'} />
  </Stroke>
);
