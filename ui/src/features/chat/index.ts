// The chat about a record and the sending of its tasks to Asana, both opened over the record's dialog.
// Other features import this one only through this file; the page registers `ChatDialogs` as an
// overlay and hands `chatRecordActions` to the record dialog.
export { ChatDialogs } from './ChatDialogs';
export {
  CALL_CHAT_HEADING,
  NOTE_CHAT_HEADING,
  chatContextOf,
  chatRecordActions,
  closeAsanaSend,
  closeChat,
  openAsanaSend,
  openChat,
  type AsanaSendRequest,
} from './dialogs';
export { useChatStore, type ChatContext, type ChatMessage, type ChatState } from './chatStore';
