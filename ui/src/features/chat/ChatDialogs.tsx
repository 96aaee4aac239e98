// The chat and the sending dialog wherever they are opened from: one overlay over the main window.
import type { AsanaSent } from '../meetings';
import { AsanaDialog } from './AsanaDialog';
import { ChatDialog } from './ChatDialog';
import { closeAsanaSend, closeChat, useChatDialogs } from './dialogs';

const finishSend = (sent: AsanaSent | null) => closeAsanaSend(sent);

export function ChatDialogs() {
  const chat = useChatDialogs((s) => s.chat);
  const asana = useChatDialogs((s) => s.asana);
  return (
    <>
      {chat && <ChatDialog heading={chat.heading} title={chat.title} onClose={closeChat} />}
      {asana && (
        // Keyed by the record, so a dialog for another record starts from fresh choices.
        <AsanaDialog
          key={asana.meetingId}
          meetingId={asana.meetingId}
          tasks={asana.tasks}
          onClose={finishSend}
        />
      )}
    </>
  );
}
