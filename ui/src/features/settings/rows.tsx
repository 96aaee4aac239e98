// The pieces every settings tab is made of: a card of rows, each with a label, an optional hint
// under it and its control at the right. Features that register a section build it from these, so
// all tabs look and behave alike.
import { useId, type ReactNode } from 'react';

/** A group of rows with a frame around it. */
export function SettingsCard({ children }: { children: ReactNode }) {
  return <section className="settings-card">{children}</section>;
}

interface SettingRowProps {
  label: string;
  hint?: ReactNode;
  /** The control under the text across the whole row, for controls too wide to sit beside it. */
  stacked?: boolean;
  /** Renders the control, given the ids of the label and the hint for its accessible name. */
  children(ids: { labelId: string; hintId: string | undefined }): ReactNode;
}

export function SettingRow({ label, hint, stacked = false, children }: SettingRowProps) {
  const id = useId();
  const labelId = `${id}-label`;
  const hintId = hint === undefined ? undefined : `${id}-hint`;
  return (
    <div className={`settings-row${stacked ? ' settings-row--stacked' : ''}`}>
      <div className="settings-row__text">
        <div className="settings-row__label" id={labelId}>
          {label}
        </div>
        {hint !== undefined && (
          <div className="settings-row__hint" id={hintId}>
            {hint}
          </div>
        )}
      </div>
      <div className="settings-row__control">{children({ labelId, hintId })}</div>
    </div>
  );
}

export interface ChoiceOption<T extends string> {
  value: T;
  label: string;
}

interface ChoiceProps<T extends string> {
  labelId: string;
  value: T;
  options: readonly ChoiceOption<T>[];
  onChange(value: T): void;
  /** Values whose button acts again when it is already the chosen one (an entry that starts something). */
  reselectable?: readonly T[];
}

/** A row of buttons of which exactly one is chosen (a radio group). */
export function Choice<T extends string>({
  labelId,
  value,
  options,
  onChange,
  reselectable = [],
}: ChoiceProps<T>) {
  return (
    <div className="settings-choice" role="radiogroup" aria-labelledby={labelId}>
      {options.map((option) => (
        <button
          key={option.value}
          type="button"
          role="radio"
          aria-checked={option.value === value}
          className={`settings-choice__option${option.value === value ? ' settings-choice__option--current' : ''}`}
          onClick={() => {
            if (option.value !== value || reselectable.includes(option.value)) onChange(option.value);
          }}
        >
          {option.label}
        </button>
      ))}
    </div>
  );
}

interface SwitchProps {
  labelId: string;
  hintId?: string | undefined;
  checked: boolean;
  onChange(checked: boolean): void;
}

/** An on/off switch. */
export function Switch({ labelId, hintId, checked, onChange }: SwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-labelledby={labelId}
      aria-describedby={hintId}
      className={`settings-switch${checked ? ' settings-switch--on' : ''}`}
      onClick={() => onChange(!checked)}
    >
      <span className="settings-switch__knob" />
    </button>
  );
}

export interface DropdownOption {
  /** Null stands for an entry such as "the system default". */
  value: string | null;
  label: string;
}

interface DropdownProps {
  labelId: string;
  value: string | null;
  options: readonly DropdownOption[];
  onChange(value: string | null): void;
}

/** A drop-down list, for choices whose entries come from outside (device names). */
export function Dropdown({ labelId, value, options, onChange }: DropdownProps) {
  // Entries are told apart by their place: any text may be a device's name, so no text could
  // safely stand for null.
  const current = options.findIndex((option) => option.value === value);
  return (
    <select
      className="settings-select"
      aria-labelledby={labelId}
      value={current < 0 ? '' : String(current)}
      onChange={(event) => {
        const option = options[Number(event.target.value)];
        if (option && option.value !== value) onChange(option.value);
      }}
    >
      {current < 0 && <option value="" disabled hidden />}
      {options.map((option, index) => (
        <option key={index} value={String(index)}>
          {option.label}
        </option>
      ))}
    </select>
  );
}

interface SliderProps {
  labelId: string;
  hintId?: string | undefined;
  value: number;
  min: number;
  max: number;
  step: number;
  onChange(value: number): void;
}

/** A slider; the value it reports is rounded to its step, so 0.1 steps give 0.3 and not 0.30000000000000004. */
export function Slider({ labelId, hintId, value, min, max, step, onChange }: SliderProps) {
  const decimals = String(step).split('.')[1]?.length ?? 0;
  return (
    <input
      type="range"
      className="settings-slider"
      aria-labelledby={labelId}
      aria-describedby={hintId}
      min={min}
      max={max}
      step={step}
      value={value}
      onChange={(event) => onChange(Number(Number(event.target.value).toFixed(decimals)))}
    />
  );
}

type NoteTone = 'info' | 'amber';

/** A framed note under the rows: a mark at the left and the text; amber when it asks for action. */
export function SettingsNote({
  mark,
  tone = 'info',
  children,
}: {
  mark: ReactNode;
  tone?: NoteTone;
  children: ReactNode;
}) {
  return (
    <div className={`settings-note settings-note--${tone}`}>
      <span className="settings-note__mark" aria-hidden="true">
        {mark}
      </span>
      <p className="settings-note__text">{children}</p>
    </div>
  );
}
