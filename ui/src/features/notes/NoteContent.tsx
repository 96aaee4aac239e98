// The body of the note dialog: the gist, the key points, the clean text and, folded away, the full
// transcript. A block the note has no data for is left out.
import { useId, useState, type ReactNode } from 'react';
import { transcriptText, type MeetingDetail, type Transcript } from '../meetings';
import { CopyButton } from '../../shared/ui/CopyButton';
import { LightMarkup } from './LightMarkup';
import { ChevronMark } from '../../shared/ui/icons';

function Block({ caption, copy, children }: { caption: string; copy?: () => string; children: ReactNode }) {
  return (
    <section className="note-block" aria-label={caption}>
      <h3 className="dialog-block__caption">
        {caption}
        {copy && <CopyButton look="tick" label={`Копировать: ${caption.toLowerCase()}`} text={copy} />}
      </h3>
      {children}
    </section>
  );
}

function TranscriptFold({ transcript }: { transcript: Transcript }) {
  const [open, setOpen] = useState(false);
  const bodyId = useId();
  return (
    <section className="note-block" aria-label="Полный транскрипт">
      <div className="note-fold">
        <button
          type="button"
          className="note-fold__toggle"
          aria-expanded={open}
          aria-controls={bodyId}
          onClick={() => setOpen((was) => !was)}
        >
          <ChevronMark open={open} />
          Полный транскрипт
        </button>
        {/* The labels and times the copy carries are the default ones: notes have no speaker names. */}
        <CopyButton look="tick" label="Копировать транскрипт" text={() => transcriptText(transcript)} />
      </div>
      {open && (
        <div className="note-transcript" id={bodyId}>
          {transcript.segments.map((segment, index) => (
            <p key={index} className="note-transcript__line">
              {segment.text}
            </p>
          ))}
        </div>
      )}
    </section>
  );
}

const nonBlank = (value: unknown): value is string => typeof value === 'string' && value.trim() !== '';

export function NoteContent({ detail, transcript }: { detail: MeetingDetail; transcript: Transcript }) {
  const summary = detail.summary ?? {};
  const gist = nonBlank(summary.text) ? summary.text : '';
  const keyPoints = (Array.isArray(summary.keyPoints) ? summary.keyPoints : []).filter(nonBlank);
  const clean = nonBlank(detail.verboseText) ? detail.verboseText : '';

  return (
    <>
      {gist && (
        <Block caption="Суть" copy={() => gist}>
          <p className="dialog-text">{gist}</p>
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
      {clean && (
        <Block caption="Чистовик" copy={() => clean}>
          <LightMarkup text={clean} />
        </Block>
      )}
      {transcript.segments.length > 0 && <TranscriptFold transcript={transcript} />}
    </>
  );
}
