// The first card of "Запись": the dictation and voice-note hotkeys with their key capture, the
// shortest dictation kept, and the microphone. The page registers the hotkeys again by itself when
// these fields change; this card only stores them.
import { useEffect, useId, useState } from 'react';
import {
  Choice,
  Dropdown,
  SettingRow,
  SettingsCard,
  Slider,
  useSettingsStore,
  type ChoiceOption,
  type DropdownOption,
  type HotkeyBinding,
  type HotkeyMode,
  type ModifierKey,
} from '../../settings';
import { listInputDevices, setHotkeyPaused, setInputDevice } from '../commands';
import { usePipelineStore } from '../pipelineStore';
import {
  CAPTURE_MESSAGES,
  CAPTURE_START,
  PRESETS,
  captureKeyDown,
  captureKeyUp,
  presetOf,
  sameBinding,
  type CaptureStep,
} from './hotkeyCapture';
import './hotkeys.css';

type RowId = 'dictation' | 'note';
type HotkeyChoice = ModifierKey | 'custom' | 'off';

interface RowRules {
  label: string;
  hint: Record<HotkeyMode, string>;
  field: 'hotkey' | 'noteHotkey';
  modeField: 'mode' | 'noteMode';
  /** The binding a new one must differ from. */
  other: 'hotkey' | 'noteHotkey';
  /** Shows the dictation as it happens, so the user sees the key work. */
  live: boolean;
  offerOff: boolean;
}

const NOTE_HINT = 'Быстрая голосовая заметка на сегодня — нажмите, чтобы начать и остановить';

const ROWS: Record<RowId, RowRules> = {
  dictation: {
    label: 'Горячая клавиша диктовки',
    hint: {
      push: 'Зажмите и говорите (push-to-talk); двойное нажатие фиксирует запись',
      toggle: 'Нажмите для старта и ещё раз для остановки',
    },
    field: 'hotkey',
    modeField: 'mode',
    other: 'noteHotkey',
    live: true,
    offerOff: false,
  },
  note: {
    label: 'Горячая клавиша заметки',
    hint: { push: NOTE_HINT, toggle: NOTE_HINT },
    field: 'noteHotkey',
    modeField: 'noteMode',
    other: 'hotkey',
    live: false,
    offerOff: true,
  },
};

const CAPTURE_HINT = 'Нажмите клавишу или сочетание… (Esc — отмена)';

const MODES: readonly ChoiceOption<HotkeyMode>[] = [
  { value: 'push', label: 'Удержание' },
  { value: 'toggle', label: 'Переключение' },
];

const choicesFor = (rules: RowRules): readonly ChoiceOption<HotkeyChoice>[] => [
  ...PRESETS.map((preset) => ({ value: preset.key, label: preset.label })),
  { value: 'custom', label: 'Своё…' },
  ...(rules.offerOff ? [{ value: 'off' as const, label: 'Выкл' }] : []),
];

type Messages = Record<RowId, string | null>;

/**
 * While `row` captures: the global hotkeys are paused, and every key press and release in the
 * window comes here first and does nothing else. Leaving capture in any way — a binding, Escape,
 * another choice, the tab or the dialog closing — resumes the hotkeys, as all of them end here.
 */
function useKeyCapture(
  row: RowId | null,
  onMessage: (row: RowId, message: string | null) => void,
  onFinished: (row: RowId) => void,
) {
  useEffect(() => {
    if (row === null) return;
    const rules = ROWS[row];
    let state = CAPTURE_START;
    let finished = false;
    void setHotkeyPaused(true).catch(() => undefined);

    const take = (step: CaptureStep) => {
      state = step.state;
      const { outcome } = step;
      if (outcome.kind === 'continue') {
        if (outcome.message !== null) onMessage(row, outcome.message);
        return;
      }
      if (outcome.kind === 'binding') {
        const settings = useSettingsStore.getState();
        if (sameBinding(outcome.binding, settings[rules.other])) {
          onMessage(row, CAPTURE_MESSAGES.conflict);
          return;
        }
        settings.set(rules.field, outcome.binding);
      }
      finished = true;
      onMessage(row, null);
      onFinished(row);
    };

    const intercept = (event: KeyboardEvent) => {
      if (finished) return false;
      // Nothing else may act on these keys: not the dialog (Escape would close it), not a focused
      // button (Space, Enter), not the engine (Alt, F-keys).
      event.preventDefault();
      event.stopImmediatePropagation();
      return true;
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (intercept(event)) take(captureKeyDown(state, event));
    };
    const onKeyUp = (event: KeyboardEvent) => {
      if (intercept(event)) take(captureKeyUp(state, event));
    };
    window.addEventListener('keydown', onKeyDown, true);
    window.addEventListener('keyup', onKeyUp, true);
    return () => {
      window.removeEventListener('keydown', onKeyDown, true);
      window.removeEventListener('keyup', onKeyUp, true);
      void setHotkeyPaused(false).catch(() => undefined);
    };
  }, [row, onMessage, onFinished]);
}

type Indicator = 'idle' | 'recording' | 'processing' | 'waiting';

function StatusLine({
  rules,
  binding,
  mode,
}: {
  rules: RowRules;
  binding: HotkeyBinding | null;
  mode: HotkeyMode;
}) {
  const phase = usePipelineStore((s) => s.state.phase);
  let indicator: Indicator = 'idle';
  let text = `Проверка: ${mode === 'push' ? 'зажмите' : 'нажмите'} «${binding?.label || '—'}» — индикатор загорится`;
  if (rules.live && phase === 'recording') {
    indicator = 'recording';
    text = 'Запись идёт — клавиша работает';
  } else if (rules.live && (phase === 'transcribing' || phase === 'cleaning')) {
    indicator = 'processing';
    text = 'Обрабатываем запись…';
  }
  return (
    <>
      <span className={`hotkey-status__dot hotkey-status__dot--${indicator}`} aria-hidden="true" />
      <span className={`hotkey-status__text hotkey-status__text--${indicator}`}>{text}</span>
    </>
  );
}

interface HotkeyRowProps {
  id: RowId;
  capturing: boolean;
  message: string | null;
  onChoose(row: RowId, choice: HotkeyChoice): void;
}

function HotkeyRow({ id, capturing, message, onChoose }: HotkeyRowProps) {
  const rules = ROWS[id];
  const binding = useSettingsStore((s) => s[rules.field]);
  const mode = useSettingsStore((s) => s[rules.modeField]);
  const set = useSettingsStore((s) => s.set);
  const chosen: HotkeyChoice = capturing
    ? 'custom'
    : binding === null
      ? 'off'
      : (presetOf(binding) ?? 'custom');

  return (
    <SettingRow label={rules.label} hint={capturing ? CAPTURE_HINT : rules.hint[mode]} stacked>
      {({ labelId }) => (
        <div className="hotkey-row">
          <Choice
            labelId={labelId}
            value={chosen}
            options={choicesFor(rules)}
            reselectable={['custom']}
            onChange={(choice) => onChoose(id, choice)}
          />
          {chosen === 'off' && message && (
            // A refused choice leaves the row off; the reason still has to show somewhere.
            <div className="hotkey-status" role="status">
              <span className="hotkey-status__text hotkey-status__text--warning">{message}</span>
            </div>
          )}
          {chosen !== 'off' && (
            <div className="hotkey-row__footer">
              <div className="hotkey-status" role="status">
                {capturing ? (
                  <>
                    <span className="hotkey-status__dot hotkey-status__dot--waiting" aria-hidden="true" />
                    {message ? (
                      <span className="hotkey-status__text hotkey-status__text--warning">{message}</span>
                    ) : (
                      <span className="hotkey-status__text hotkey-status__text--waiting">
                        Ожидание нажатия…
                      </span>
                    )}
                  </>
                ) : (
                  <>
                    {binding && presetOf(binding) === null && <kbd className="keycap">{binding.label}</kbd>}
                    {message ? (
                      <span className="hotkey-status__text hotkey-status__text--warning">{message}</span>
                    ) : (
                      <StatusLine rules={rules} binding={binding} mode={mode} />
                    )}
                  </>
                )}
              </div>
              <ModeSwitch mode={mode} onChange={(value) => set(rules.modeField, value)} />
            </div>
          )}
        </div>
      )}
    </SettingRow>
  );
}

function ModeSwitch({ mode, onChange }: { mode: HotkeyMode; onChange(mode: HotkeyMode): void }) {
  const labelId = useId();
  return (
    <div className="hotkey-row__mode">
      <span className="hotkey-row__mode-label" id={labelId}>
        Режим
      </span>
      <Choice labelId={labelId} value={mode} options={MODES} onChange={onChange} />
    </div>
  );
}

function MinDurationRow() {
  const value = useSettingsStore((s) => s.minDurationSec);
  const set = useSettingsStore((s) => s.set);
  return (
    <SettingRow label="Минимальная длительность" hint={`Короче — игнорируется (${value.toFixed(1)} с)`}>
      {({ labelId, hintId }) => (
        <Slider
          labelId={labelId}
          hintId={hintId}
          value={value}
          min={0.2}
          max={2}
          step={0.1}
          onChange={(seconds) => set('minDurationSec', seconds)}
        />
      )}
    </SettingRow>
  );
}

const DEFAULT_DEVICE: DropdownOption = { value: null, label: 'Системный по умолчанию' };

function MicrophoneRow() {
  const micDeviceId = useSettingsStore((s) => s.micDeviceId);
  const set = useSettingsStore((s) => s.set);
  const [devices, setDevices] = useState<readonly string[]>([]);

  // Asked every time the tab opens: devices come and go while the program runs.
  useEffect(() => {
    let current = true;
    listInputDevices().then(
      (names) =>
        current && setDevices(Array.isArray(names) ? names.filter((n) => typeof n === 'string') : []),
      () => current && setDevices([]),
    );
    return () => {
      current = false;
    };
  }, []);

  // A chosen device that is not plugged in now stays listed, so the choice shows what is stored
  // (the recorder falls back to the default until it is back).
  const names = micDeviceId !== null && !devices.includes(micDeviceId) ? [micDeviceId, ...devices] : devices;
  const options = [DEFAULT_DEVICE, ...names.map((name) => ({ value: name, label: name }))];

  return (
    <SettingRow label="Микрофон">
      {({ labelId }) => (
        <Dropdown
          labelId={labelId}
          value={micDeviceId}
          options={options}
          onChange={(name) => {
            set('micDeviceId', name);
            void setInputDevice(name).catch(() => undefined);
          }}
        />
      )}
    </SettingRow>
  );
}

export function HotkeysSection() {
  // One row captures at a time, so that one pause and one set of key listeners serve both rows.
  const [capturing, setCapturing] = useState<RowId | null>(null);
  const [messages, setMessages] = useState<Messages>({ dictation: null, note: null });

  const [onMessage] = useState(
    () => (row: RowId, message: string | null) => setMessages((m) => ({ ...m, [row]: message })),
  );
  const [onFinished] = useState(() => (row: RowId) => setCapturing((now) => (now === row ? null : now)));
  useKeyCapture(capturing, onMessage, onFinished);

  const choose = (row: RowId, choice: HotkeyChoice) => {
    const rules = ROWS[row];
    // Any choice ends a capture under way (in this row or the other), and its messages with it.
    const cleared: Messages = { ...messages, [row]: null };
    if (capturing !== null) cleared[capturing] = null;
    if (choice === 'custom') {
      setMessages(cleared);
      setCapturing(row);
      return;
    }
    setCapturing(null);
    const settings = useSettingsStore.getState();
    if (choice === 'off') {
      settings.set(rules.field, null);
      setMessages(cleared);
      return;
    }
    const preset = PRESETS.find((p) => p.key === choice)!;
    const binding: HotkeyBinding = { kind: 'modifier', key: preset.key, label: preset.label };
    if (sameBinding(binding, settings[rules.other])) {
      setMessages({ ...cleared, [row]: CAPTURE_MESSAGES.conflict });
      return;
    }
    settings.set(rules.field, binding);
    setMessages(cleared);
  };

  return (
    <SettingsCard>
      {(['dictation', 'note'] as const).map((row) => (
        <HotkeyRow
          key={row}
          id={row}
          capturing={capturing === row}
          message={messages[row]}
          onChoose={choose}
        />
      ))}
      <MinDurationRow />
      <MicrophoneRow />
    </SettingsCard>
  );
}
