// Notices the main window shows itself: notifications the desktop could not show (no notification
// server is running), and what the window has to say about its own behaviour. Each stays until the
// user closes it; the same text twice is shown once.
import { create } from 'zustand';

export interface InAppNotice {
  id: number;
  title: string;
  body: string;
}

interface InAppNoticeState {
  notices: InAppNotice[];
  dismiss(id: number): void;
}

/** More than this many at once push the oldest out: the newest matter, and the page stays usable. */
export const MAX_IN_APP_NOTICES = 3;

let lastId = 0;

export const useInAppNotices = create<InAppNoticeState>()((set) => ({
  notices: [],
  dismiss: (id) => set((s) => ({ notices: s.notices.filter((n) => n.id !== id) })),
}));

export function showInAppNotice(title: string, body: string): void {
  useInAppNotices.setState((s) => {
    const others = s.notices.filter((n) => n.title !== title || n.body !== body);
    return { notices: [...others, { id: ++lastId, title, body }].slice(-MAX_IN_APP_NOTICES) };
  });
}
