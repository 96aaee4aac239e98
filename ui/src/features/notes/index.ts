// Notes: voice notes by calendar day, with the note dialog and the reminders kept on this device.
// Other features import this one only through this file. It registers nothing itself: the page's
// assembly puts the section into the frame and the reminders into the signed-in work.
export { NotesSection, noteAction, type NoteAction } from './NotesSection';
export { NoteDialog, type NoteDialogProps } from './NoteDialog';
export {
  MAX_TIMER_MS,
  REMINDERS_FILE,
  REMINDER_NOTIFICATION_TITLE,
  ReminderStore,
  getReminder,
  removeReminder,
  resetRemindersForTest,
  restoreReminders,
  setReminder,
  subscribeReminders,
  type Reminder,
} from './reminderStore';
export { NOTE_CHAT_HEADING, provideNoteChat, type NoteChatContext, type NoteChatOpener } from './noteChat';
export { noteDay, notesByDay } from './calendar';
