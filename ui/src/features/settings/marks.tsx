// The marks of the settings cards, drawn like the rest of the window's line icons.
import { Stroke as Mark, type IconProps as MarkProps } from '../../shared/ui/icons';

export const LockMark = (p: MarkProps) => (
  <Mark {...p}>
    <rect x="5" y="10.5" width="14" height="10" rx="2.5" />
    <path d="M8.5 10.5V7.5a3.5 3.5 0 0 1 7 0v3" />
    <path d="M12 14.5v2" />
  </Mark>
);

export const DriveMark = (p: MarkProps) => (
  <Mark {...p}>
    <rect x="3.5" y="13" width="17" height="6.5" rx="2" />
    <path d="M5.5 13 8 5.5h8l2.5 7.5" />
    <path d="M16.5 16.3h.01M13.5 16.3h.01" />
  </Mark>
);

export const InfoMark = (p: MarkProps) => (
  <Mark {...p}>
    <circle cx="12" cy="12" r="8.5" />
    <path d="M12 11v5.5" />
    <path d="M12 7.8h.01" />
  </Mark>
);

export const KeyboardMark = (p: MarkProps) => (
  <Mark {...p}>
    <rect x="2.5" y="6" width="19" height="12" rx="2.5" />
    <path d="M6.5 10h.01M10 10h.01M14 10h.01M17.5 10h.01M8 14h8" />
  </Mark>
);

export const PasteMark = (p: MarkProps) => (
  <Mark {...p}>
    <path d="M9 4.5H7a2 2 0 0 0-2 2v12a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2v-12a2 2 0 0 0-2-2h-2" />
    <rect x="9" y="3" width="6" height="3.5" rx="1.2" />
    <path d="M9 12h6M9 15.5h4" />
  </Mark>
);

export const SpeakerMark = (p: MarkProps) => (
  <Mark {...p}>
    <path d="M4 9.5h3.5L12 5.5v13l-4.5-4H4z" />
    <path d="M15.5 9a4.2 4.2 0 0 1 0 6M18.2 6.5a8 8 0 0 1 0 11" />
  </Mark>
);

/** The small shield before a permission's status: a tick when granted, an exclamation when not. */
export const ShieldMark = ({ warning = false, size = 13 }: MarkProps & { warning?: boolean }) => (
  <Mark size={size}>
    <path d="M12 3 4.5 6v5.5c0 4.6 3.1 8.3 7.5 9.5 4.4-1.2 7.5-4.9 7.5-9.5V6z" />
    {warning ? <path d="M12 8.5v4.5M12 16.2h.01" /> : <path d="m8.8 12.2 2.3 2.3 4.4-4.6" />}
  </Mark>
);
