// The transcript: segments in order, a coloured header wherever the speaker changes. A header with
// a speaker id is also where the user renames that speaker.
import { useRef, useState } from 'react';
import { PencilIcon } from '../../../shared/ui/icons';
import { formatOffset } from './formats';
import {
  defaultSpeakerLabels,
  speakerColor,
  speakerLabel,
  type SpeakerNames,
  type Transcript,
} from './transcript';

interface RenameFieldProps {
  placeholder: string;
  initial: string;
  color: string;
  onDone(name: string | null): void;
}

/** Enter or leaving the field stores the text; Escape leaves without storing (null). */
function RenameField({ placeholder, initial, color, onDone }: RenameFieldProps) {
  const [value, setValue] = useState(initial);
  // Enter and Escape end the edit themselves; the blur that follows must not end it again.
  const finished = useRef(false);
  const finish = (name: string | null) => {
    if (finished.current) return;
    finished.current = true;
    onDone(name);
  };
  return (
    <input
      className="record-speaker__field"
      style={{ color }}
      aria-label="Имя спикера"
      placeholder={placeholder}
      value={value}
      autoFocus
      onChange={(event) => setValue(event.target.value)}
      onBlur={() => finish(value)}
      onKeyDown={(event) => {
        if (event.key === 'Enter') finish(value);
        else if (event.key === 'Escape') {
          // The dialog closes on Escape too; here it only abandons the edit.
          event.stopPropagation();
          finish(null);
        }
      }}
    />
  );
}

export interface TranscriptViewProps {
  transcript: Transcript;
  names: SpeakerNames;
  onRename(speakerId: string, name: string): void;
}

export function TranscriptView({ transcript, names, onRename }: TranscriptViewProps) {
  // The segment whose header is being edited: only the header that was clicked becomes a field.
  const [editing, setEditing] = useState<number | null>(null);
  const defaults = defaultSpeakerLabels(transcript);
  const labels = transcript.segments.map((segment) => speakerLabel(segment.speakerId, defaults, names));

  return (
    <div className="record-transcript">
      {transcript.segments.map((segment, index) => {
        const label = labels[index]!;
        const showHeader = index === 0 || label !== labels[index - 1];
        const color = speakerColor(segment.speakerId);
        const id = segment.speakerId;
        return (
          <div key={index} className={`record-segment${showHeader ? ' record-segment--first' : ''}`}>
            {showHeader && (
              <div className="record-speaker" style={{ color }}>
                {id !== null && editing === index ? (
                  <RenameField
                    placeholder={defaults.get(id) ?? id}
                    initial={names[id] ?? ''}
                    color={color}
                    onDone={(name) => {
                      setEditing(null);
                      if (name !== null) onRename(id, name);
                    }}
                  />
                ) : id !== null ? (
                  <button
                    type="button"
                    className="record-speaker__name"
                    title="Переименовать спикера"
                    onClick={() => setEditing(index)}
                  >
                    {label}
                    <PencilIcon />
                  </button>
                ) : (
                  <span className="record-speaker__name">{label}</span>
                )}
                {segment.start !== null && (
                  <span className="record-speaker__time"> · {formatOffset(segment.start)}</span>
                )}
              </div>
            )}
            <p className="dialog-text">{segment.text}</p>
          </div>
        );
      })}
    </div>
  );
}
