// The section header's action: stop the recording this section started, or start a new one.
import { RecordIcon, StopIcon } from '../../../shared/ui/icons';
import { useMeetingSessionStore } from '../session/sessionStore';
import type { MeetingSource, SessionPhase } from '../types';
import { formatDuration } from './formats';
import { ProfileChooserSlot } from './profileChooserSlot';

export type HeaderAction =
  | { kind: 'stop'; label: string }
  /** `withheld`: another recording is being prepared, running, counted down or uploaded. */
  | { kind: 'record'; withheld: boolean };

export function headerAction(phase: SessionPhase, source: MeetingSource, elapsedMs: number): HeaderAction {
  if (phase.kind === 'recording' && phase.source === source) {
    // Whole seconds elapsed, not rounded: the clock must not show a second before it has passed.
    return { kind: 'stop', label: `Остановить · ${formatDuration(Math.floor(elapsedMs / 1000))}` };
  }
  const busy = ['preparing', 'recording', 'countdown', 'uploading'].includes(phase.kind);
  return { kind: 'record', withheld: busy };
}

// The controller reports its own failures in its error phase; a rejection here is only logged.
const report = (error: unknown) => console.error('the meeting header action failed', error);

export function HeaderActions({ source }: { source: MeetingSource }) {
  const phase = useMeetingSessionStore((s) => s.phase);
  const elapsedMs = useMeetingSessionStore((s) => s.elapsedMs);
  const action = headerAction(phase, source, elapsedMs);

  if (action.kind === 'stop') {
    return (
      <button
        type="button"
        className="button record-danger"
        onClick={() => void useMeetingSessionStore.getState().stop().catch(report)}
      >
        <StopIcon />
        {action.label}
      </button>
    );
  }
  return (
    <div className="meetings__actions">
      {!action.withheld && <ProfileChooserSlot />}
      <button
        type="button"
        className="button button--primary"
        disabled={action.withheld}
        onClick={() => void useMeetingSessionStore.getState().start(source).catch(report)}
      >
        <RecordIcon />
        Записать
      </button>
    </div>
  );
}
