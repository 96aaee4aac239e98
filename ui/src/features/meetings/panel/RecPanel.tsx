// The recording panel: a small card floating above the call that shows what the main page's
// controller reports and sends every press back to it. It decides nothing itself, so a press on the
// Asana switch shows its effect only once the controller publishes the next state.
import type { MouseEvent, ReactNode } from 'react';
import { emit } from '../../../shared/bridge';
import { PageEvent } from '../../../shared/events';
import {
  CheckIcon,
  CloseIcon,
  PauseIcon,
  PlayIcon,
  SendIcon,
  StopIcon,
  TodoListIcon,
} from '../../../shared/ui/icons';
import { DRAWN_PART } from '../../../shared/drawnParts';
import { currentWindow } from '../../../shared/window';
import { type PanelAction, type PanelControl, type RecPanelState } from '../types';
import { ASANA_OFF_TOOLTIP, ASANA_ON_TOOLTIP, clock, statusText } from './panelText';
import { useRememberRecPosition } from './position';
import { useRecPanelState } from './recFeed';
import './panel.css';

const MARK = 13;

function send(action: PanelAction, value?: boolean): void {
  const control: PanelControl = value === undefined ? { action } : { action, value };
  emit(PageEvent.meetingControl, control);
}

// Everything but the buttons' row moves the window: the presses reach here by bubbling.
function dragWindow(event: MouseEvent): void {
  if (event.button !== 0) return;
  // A desktop that refuses to drag leaves the panel where it is; there is nobody to tell.
  currentWindow()
    ?.startDragging()
    .catch(() => undefined);
}

interface ActionProps {
  action: PanelAction;
  mark: ReactNode;
  children: ReactNode;
  danger?: boolean;
}

function ActionButton({ action, mark, children, danger = false }: ActionProps) {
  return (
    <button
      type="button"
      className={`rec-button${danger ? ' rec-button--danger' : ''}`}
      onClick={() => send(action)}
    >
      {mark}
      {children}
    </button>
  );
}

function AsanaSwitch({ on }: { on: boolean }) {
  return (
    <button
      type="button"
      className={`rec-button${on ? ' rec-button--on' : ''}`}
      aria-pressed={on}
      title={on ? ASANA_ON_TOOLTIP : ASANA_OFF_TOOLTIP}
      onClick={() => send('autopush', !on)}
    >
      <TodoListIcon size={MARK} />
      {on ? 'Asana ✓' : 'Asana'}
    </button>
  );
}

const gap = <span className="rec-gap" />;

function Buttons({ state }: { state: RecPanelState }) {
  switch (state.kind) {
    case 'recording':
      return (
        <>
          {state.paused ? (
            <ActionButton action="resume" mark={<PlayIcon size={MARK} />}>
              Продолжить
            </ActionButton>
          ) : (
            <ActionButton action="pause" mark={<PauseIcon size={MARK} />}>
              Пауза
            </ActionButton>
          )}
          <ActionButton action="stop" mark={<StopIcon size={MARK} />} danger>
            Стоп
          </ActionButton>
          {state.asanaConnected && state.asanaEligible && (
            <>
              {gap}
              <AsanaSwitch on={state.asanaAutoPush} />
            </>
          )}
        </>
      );
    case 'countdown':
      return (
        <>
          <ActionButton action="send" mark={<SendIcon size={MARK} />}>
            Отправить
          </ActionButton>
          {gap}
          <ActionButton action="cancel" mark={<CloseIcon size={MARK} />} danger>
            Отмена
          </ActionButton>
        </>
      );
    case 'uploading':
      return (
        <ActionButton action="cancel" mark={<CloseIcon size={MARK} />}>
          Отмена
        </ActionButton>
      );
    case 'processing':
      return <span className="rec-note">Идёт обработка записи…</span>;
    default:
      return null;
  }
}

/**
 * The dot pulses with the clock beside it, dimmed every other second: it changes only when the clock
 * does, in the same frame, while a continuous animation would have the page drawn many times a second
 * for the whole call (and drawn in software on many desktops).
 */
export function beatDim(seconds: number): true | undefined {
  return seconds % 2 === 1 ? true : undefined;
}

function CheckIn({ secondsLeft }: { secondsLeft: number }) {
  return (
    <>
      <div className="rec-row rec-head">
        <span className="rec-dot rec-dot--question" data-dim={beatDim(secondsLeft)} />
        <span className="rec-status">Созвон ещё идёт?</span>
        <span className="rec-time rec-time--question">{clock(secondsLeft)}</span>
      </div>
      <div className="rec-row rec-actions" onMouseDown={(event) => event.stopPropagation()}>
        <ActionButton action="checkin" mark={<CheckIcon size={MARK} />}>
          Да, идёт
        </ActionButton>
        {gap}
        <ActionButton action="stop" mark={<StopIcon size={MARK} />} danger>
          Остановить
        </ActionButton>
      </div>
    </>
  );
}

function Status({ state }: { state: RecPanelState }) {
  const busy = state.kind === 'uploading' || state.kind === 'processing';
  const live = state.kind === 'recording' && !state.paused;
  return (
    <>
      <div className="rec-row rec-head">
        {busy ? (
          <span className="spinner rec-spinner" />
        ) : (
          <span
            className={`rec-dot ${live ? 'rec-dot--live' : 'rec-dot--held'}`}
            data-dim={live ? beatDim(Math.floor(state.elapsedMs / 1000)) : undefined}
          />
        )}
        <span className="rec-status">{statusText(state)}</span>
        {state.kind === 'recording' && <span className="rec-time">{clock(state.elapsedMs / 1000)}</span>}
      </div>
      <div className="rec-row rec-actions" onMouseDown={(event) => event.stopPropagation()}>
        <Buttons state={state} />
      </div>
    </>
  );
}

export function RecPanel() {
  const state = useRecPanelState();
  useRememberRecPosition();
  if (!state.visible) return null;
  const checkIn = state.kind === 'recording' && (state.checkInSecondsLeft ?? 0) > 0;
  return (
    <div className="rec-stage" onMouseDown={dragWindow}>
      <div className="rec-card" data-kind={state.kind} {...DRAWN_PART}>
        {checkIn ? <CheckIn secondsLeft={state.checkInSecondsLeft ?? 0} /> : <Status state={state} />}
      </div>
    </div>
  );
}
