// Meeting records: the lists per source with their status polling, the device copies and speaker
// names, the "Созвоны" and "Встречи" sections with the record dialog, and the recording notice.
export {
  readItem,
  resetMeetingListForTest,
  useMeetingListStore,
  type MeetingListState,
  type SourceList,
} from './listStore';
export {
  CONTENT_FILE,
  MeetingContentStore,
  SPEAKERS_FILE,
  SpeakerNameStore,
  deleteContent,
  mergeContent,
  readContent,
  readSpeakerNames,
  saveContent,
  setSpeakerName,
} from './contentStore';
export { CONTENT_EXPIRED_TEXT, finishRecord, loadRecordContent, type RecordContent } from './recordFetch';
export {
  isConfidentTask,
  readTranscript,
  tasksOf,
  transcriptText,
  type Segment,
  type SpeakerNames,
  type Transcript,
} from './transcript';
export { formatCreatedAt, formatDuration, isFinal, isStalled } from './formats';
export {
  provideRecordActions,
  type AsanaSent,
  type RecordActionContext,
  type RecordActions,
} from './recordActions';
export { provideProfileChooser } from './profileChooserSlot';
export { InPersonSection, MeetingSection, MeetingsSection } from './MeetingSection';
export { RecordingNotice } from './RecordingNotice';
