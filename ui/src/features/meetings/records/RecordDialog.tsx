// One finished record: its summary, tasks and transcript from the device copy (fetched and kept the
// first time), the speaker names the user gives, and the ways on to the chat, Asana and deletion.
import { useEffect, useState } from 'react';
import { Dialog, DialogFooter, DialogHeader, DialogTitle } from '../../../shared/ui/Dialog';
import { ChatIcon } from '../../../shared/ui/icons';
import type { MeetingDetail, MeetingListItem } from '../types';
import { readSpeakerNames, setSpeakerName } from './contentStore';
import { formatCreatedAt, formatDuration } from './formats';
import { useMeetingListStore } from './listStore';
import { type AsanaSent, type RecordActionContext, useRecordActions } from './recordActions';
import { RecordContent } from './RecordContent';
import { loadRecordContent, type RecordContent as Loaded } from './recordFetch';
import { readTranscript, tasksOf, transcriptText, type SpeakerNames } from './transcript';

/**
 * The header's second line: length, voices, language and when, from the record or else its list item.
 * "When" is the list item's, so the header names the minute its card in the list does.
 */
export function recordMeta(item: MeetingListItem, detail: MeetingDetail | null): string {
  const pick = <K extends keyof MeetingListItem>(key: K) =>
    (detail?.[key as keyof MeetingDetail] ?? item[key]) as MeetingListItem[K];
  const speakers = pick('detectedSpeakers');
  const language = pick('language');
  const parts = [
    typeof pick('durationSeconds') === 'number' ? formatDuration(pick('durationSeconds')) : '',
    speakers && speakers > 0 ? `${speakers} спик.` : '',
    typeof language === 'string' ? language.toUpperCase() : '',
    formatCreatedAt(item.createdAt || detail?.createdAt),
  ];
  return parts.filter((part) => part !== '').join(' · ');
}

function withName(names: SpeakerNames, speakerId: string, name: string): SpeakerNames {
  const next = { ...names };
  if (name.trim() === '') delete next[speakerId];
  else next[speakerId] = name.trim();
  return next;
}

export interface RecordDialogProps {
  item: MeetingListItem;
  onClose(): void;
}

export function RecordDialog({ item, onClose }: RecordDialogProps) {
  const actions = useRecordActions();
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [names, setNames] = useState<SpeakerNames>({});
  const [sent, setSent] = useState<AsanaSent | null>(null);
  // A chat or sending dialog is open over this one: Escape and outside clicks are theirs.
  const [overlaid, setOverlaid] = useState(false);
  const id = item.id;

  useEffect(() => {
    let alive = true;
    void loadRecordContent(id).then((result) => alive && setLoaded(result));
    void readSpeakerNames(id).then((stored) => alive && setNames(stored));
    return () => {
      alive = false;
    };
  }, [id]);

  const detail = loaded && 'detail' in loaded ? loaded.detail : null;
  const transcript = readTranscript(detail);
  const tasks = tasksOf(detail?.summary);
  const hasSegments = transcript.segments.length > 0;
  const title = (detail?.title ?? item.title)?.trim() || 'Без названия';
  const asanaDone = sent !== null || Boolean(detail?.asanaSyncedAt);
  const projectName = sent ? sent.projectName : (detail?.asanaProjectName ?? null);

  const rename = (speakerId: string, name: string) => {
    setNames((current) => withName(current, speakerId, name));
    // Kept on screen even when it cannot be stored; it is simply gone at the next opening.
    setSpeakerName(id, speakerId, name).catch(() => undefined);
  };

  const context = (): RecordActionContext => ({
    meetingId: id,
    detail: detail ?? {},
    transcriptText: transcriptText(transcript, names),
    tasks,
  });

  async function over<T>(open: () => T | Promise<T>): Promise<T | undefined> {
    setOverlaid(true);
    try {
      return await open();
    } catch (error) {
      console.error('a dialog over the record failed', error);
      return undefined;
    } finally {
      setOverlaid(false);
    }
  }

  return (
    <Dialog className="record-dialog" onClose={onClose} covered={overlaid}>
      <DialogHeader>
        <div className="dialog-header__heading">
          <DialogTitle className="dialog-header__title">{title}</DialogTitle>
          <div className="dialog-header__meta">{recordMeta(item, detail)}</div>
        </div>
      </DialogHeader>

      <div className="dialog-body">
        {loaded === null ? (
          <div className="dialog-loading">
            <span className="spinner" aria-label="Загрузка" />
          </div>
        ) : 'error' in loaded ? (
          <p className="dialog-error">{loaded.error}</p>
        ) : (
          <RecordContent
            detail={loaded.detail}
            source={(loaded.detail.source as MeetingListItem['source'] | undefined) ?? item.source}
            transcript={transcript}
            tasks={tasks}
            names={names}
            onRename={rename}
          />
        )}
      </div>

      <DialogFooter>
        <button
          type="button"
          className="button button--secondary"
          disabled={!hasSegments}
          title={hasSegments ? undefined : 'Нет транскрипта для чата'}
          onClick={() => {
            const open = actions.openChat;
            if (open) void over(() => open(context()));
          }}
        >
          <ChatIcon size={16} />
          Чат по созвону
        </button>
        {asanaDone ? (
          <span className="record-dialog__synced">
            Отправлено в Asana{projectName ? ` · ${projectName}` : ''}
          </span>
        ) : (
          <button
            type="button"
            className="button button--secondary"
            disabled={detail === null}
            onClick={() => {
              const send = actions.sendToAsana;
              if (!send) return;
              void over(() => send(context())).then((result) => {
                if (result) setSent({ projectName: result.projectName ?? null });
              });
            }}
          >
            Отправить в Asana
          </button>
        )}
        <button
          type="button"
          className="button button--danger dialog-footer__end"
          onClick={() => {
            void useMeetingListStore.getState().remove(id, item.source);
            onClose();
          }}
        >
          Удалить
        </button>
      </DialogFooter>
    </Dialog>
  );
}
