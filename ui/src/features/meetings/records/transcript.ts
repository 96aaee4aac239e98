// Reading a record's content the way every view of it needs: the transcript with its speakers and
// their labels and colours, the transcript as plain text (copied, and handed to the chat), and the
// tasks with their confidence.
import type {
  MeetingDetail,
  MeetingSummary,
  MeetingTask,
  TranscriptSegment,
  TranscriptSpeaker,
} from '../types';
import { formatOffset } from './formats';

/** A segment read from either of its spellings; `speakerId` null when it names no speaker. */
export interface Segment {
  speakerId: string | null;
  text: string;
  start: number | null;
}

export interface Transcript {
  segments: Segment[];
  /** Speakers that have an id, in the service's order. */
  speakers: { id: string; channelHint?: string }[];
}

/** Speaker id → the name the user gave it. */
export type SpeakerNames = Record<string, string>;

const text = (value: unknown) => (typeof value === 'string' ? value : '');
const idOf = (value: unknown) => (typeof value === 'string' && value !== '' ? value : null);
const number = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : null);

function readSegment(raw: Partial<TranscriptSegment>): Segment {
  return {
    speakerId: idOf(raw.speakerId) ?? idOf(raw.speaker),
    text: text(raw.text),
    start: number(raw.startSeconds) ?? number(raw.start),
  };
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null;

/** The transcript is either a bare list of segments or an object with `segments` and `speakers`. */
export function readTranscript(detail: MeetingDetail | null | undefined): Transcript {
  const raw: unknown = detail?.transcript;
  const segments: unknown = Array.isArray(raw) ? raw : isObject(raw) ? raw.segments : undefined;
  const speakers: unknown = !Array.isArray(raw) && isObject(raw) ? raw.speakers : undefined;
  return {
    segments: Array.isArray(segments) ? segments.filter(isObject).map(readSegment) : [],
    speakers: Array.isArray(speakers)
      ? (speakers as TranscriptSpeaker[])
          .filter((s) => isObject(s) && idOf(s.id) !== null)
          .map((s) => ({
            id: s.id as string,
            channelHint: typeof s.channelHint === 'string' ? s.channelHint : undefined,
          }))
      : [],
  };
}

/** Speaker ids: the service's speakers in order, then ids that only segments name, as they first occur. */
export function speakerOrder(transcript: Transcript): string[] {
  const ids = transcript.speakers.map((s) => s.id);
  for (const { speakerId } of transcript.segments) {
    if (speakerId !== null && !ids.includes(speakerId)) ids.push(speakerId);
  }
  return [...new Set(ids)];
}

/** The label each of the service's speakers has until the user names it: "Вы", "Собеседник", "Спикер n". */
export function defaultSpeakerLabels(transcript: Transcript): Map<string, string> {
  const labels = new Map<string, string>();
  transcript.speakers.forEach(({ id, channelHint }, index) => {
    if (labels.has(id)) return;
    labels.set(
      id,
      channelHint === 'user' ? 'Вы' : channelHint === 'system' ? 'Собеседник' : `Спикер ${index + 1}`,
    );
  });
  return labels;
}

/** What a segment's speaker is called: the user's name, else the default label, else the bare id. */
export function speakerLabel(
  speakerId: string | null,
  defaults: Map<string, string>,
  names: SpeakerNames,
): string {
  if (speakerId === null) return 'Речь';
  const custom = names[speakerId]?.trim();
  if (custom) return custom;
  return defaults.get(speakerId) ?? speakerId;
}

/**
 * Speakers are told apart by six colours: the bright accent, then blue, coral, violet, mint and sand.
 * The values live in records.css as --speaker-0 … --speaker-5, because the light theme needs
 * darker shades of the same hues to stay readable.
 */
export const SPEAKER_COLOR_COUNT = 6;

/** Which of the six colours a speaker gets: a 31-based hash of its id, so it never changes. */
export function speakerColorIndex(speakerId: string): number {
  let h = 0;
  for (let i = 0; i < speakerId.length; i++) h = (Math.imul(h, 31) + speakerId.charCodeAt(i)) >>> 0;
  return h % SPEAKER_COLOR_COUNT;
}

/** The css colour of a speaker's header; a segment without a speaker is muted. */
export function speakerColor(speakerId: string | null): string {
  return speakerId === null ? 'var(--text-dim)' : `var(--speaker-${speakerColorIndex(speakerId)})`;
}

/** Paragraphs "[m:ss] Label: text" separated by a blank line, with the names as currently given. */
export function transcriptText(transcript: Transcript, names: SpeakerNames = {}): string {
  const defaults = defaultSpeakerLabels(transcript);
  return transcript.segments
    .map((segment) => {
      const time = segment.start === null ? '' : `[${formatOffset(segment.start)}] `;
      return `${time}${speakerLabel(segment.speakerId, defaults, names)}: ${segment.text}`;
    })
    .join('\n\n');
}

/** `summary.tasks` when there are any, else the `actionItems` (texts become tasks with a title only). */
export function tasksOf(summary: MeetingSummary | null | undefined): MeetingTask[] {
  if (Array.isArray(summary?.tasks) && summary.tasks.length > 0) return summary.tasks.filter(isObject);
  if (!Array.isArray(summary?.actionItems)) return [];
  return summary.actionItems.flatMap((item): MeetingTask[] =>
    typeof item === 'string' ? [{ title: item }] : isObject(item) ? [item] : [],
  );
}

/** Absent, a number of at least 0.6, or any word but "low". */
export function isConfidentTask(task: MeetingTask): boolean {
  const { confidence } = task;
  if (confidence === undefined || confidence === null) return true;
  if (typeof confidence === 'number') return confidence >= 0.6;
  return String(confidence).trim().toLowerCase() !== 'low';
}
