// The body of the record dialog: the blocks a record has, top to bottom, each under its caption.
import type { ReactNode } from 'react';
import type { MeetingDetail, MeetingSource, MeetingTask } from '../types';
import { CopyButton } from '../../../shared/ui/CopyButton';
import { speakerOrder, transcriptText, type SpeakerNames, type Transcript } from './transcript';
import { TranscriptView } from './TranscriptView';

export const SINGLE_VOICE_TEXT =
  'Не удалось разделить говорящих — в записи слышен только один голос. Обычно это значит, что системный звук собеседника не попал в запись. Проверьте, что собеседника слышно и что вывод звука идёт на устройство по умолчанию, затем запишите ещё раз.';

function Block({ caption, copy, children }: { caption: string; copy?: () => string; children: ReactNode }) {
  return (
    <section className="record-block" aria-label={caption}>
      <h3 className="dialog-block__caption">
        {caption}
        {copy && <CopyButton look="tick" label={`Копировать: ${caption.toLowerCase()}`} text={copy} />}
      </h3>
      {children}
    </section>
  );
}

function TaskCard({ task }: { task: MeetingTask }) {
  const meta = [
    task.ownerHint && `👤 ${task.ownerHint}`,
    task.dueOn && `📅 ${task.dueOn}`,
    task.importance && task.importance !== 'normal' && `❗ ${task.importance}`,
  ].filter(Boolean);
  return (
    <li className="record-task">
      <div className="record-task__title">{task.title}</div>
      {task.description && <div className="record-task__description">{task.description}</div>}
      {(meta.length > 0 || task.quote) && (
        <div className="record-task__meta">
          {meta.map((part) => (
            <span key={part as string}>{part}</span>
          ))}
          {task.quote && <em className="record-task__quote">«{task.quote}»</em>}
        </div>
      )}
    </li>
  );
}

export interface RecordContentProps {
  detail: MeetingDetail;
  source: MeetingSource;
  transcript: Transcript;
  tasks: MeetingTask[];
  names: SpeakerNames;
  onRename(speakerId: string, name: string): void;
}

export function RecordContent({ detail, source, transcript, tasks, names, onRename }: RecordContentProps) {
  const summaryText = detail.summary?.text?.trim() ? detail.summary.text : '';
  const keyPoints = (Array.isArray(detail.summary?.keyPoints) ? detail.summary.keyPoints : []).filter(
    (point) => typeof point === 'string' && point.trim() !== '',
  );
  const hasSegments = transcript.segments.length > 0;
  const hasSummary = summaryText !== '' || keyPoints.length > 0 || tasks.length > 0;
  const verboseText = !hasSummary && !hasSegments && detail.verboseText?.trim() ? detail.verboseText : '';
  // A call is recorded in two channels; one voice means the other side's sound never arrived.
  const singleVoice = source === 'CALL' && hasSegments && speakerOrder(transcript).length <= 1;

  return (
    <>
      {singleVoice && <p className="record-warning">{SINGLE_VOICE_TEXT}</p>}
      {summaryText && (
        <Block caption="Конспект" copy={() => summaryText}>
          <p className="dialog-text">{summaryText}</p>
        </Block>
      )}
      {keyPoints.length > 0 && (
        <Block caption="Ключевые мысли">
          <ul className="dialog-points">
            {keyPoints.map((point, index) => (
              <li key={index}>{point}</li>
            ))}
          </ul>
        </Block>
      )}
      {tasks.length > 0 && (
        <Block caption="Задачи">
          <ul className="record-tasks">
            {tasks.map((task, index) => (
              <TaskCard key={index} task={task} />
            ))}
          </ul>
        </Block>
      )}
      {hasSegments && (
        <Block caption="Транскрипт" copy={() => transcriptText(transcript, names)}>
          <TranscriptView transcript={transcript} names={names} onRename={onRename} />
        </Block>
      )}
      {verboseText && (
        <Block caption="Текст" copy={() => verboseText}>
          <p className="dialog-text">{verboseText}</p>
        </Block>
      )}
    </>
  );
}
