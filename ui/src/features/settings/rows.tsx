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
  /** Renders the control, given the ids of the label and the hint for its accessible name. */
  children(ids: { labelId: string; hintId: string | undefined }): ReactNode;
}

export function SettingRow({ label, hint, children }: SettingRowProps) {
  const id = useId();
  const labelId = `${id}-label`;
  const hintId = hint === undefined ? undefined : `${id}-hint`;
  return (
    <div className="settings-row">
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
}

/** A row of buttons of which exactly one is chosen (a radio group). */
export function Choice<T extends string>({ labelId, value, options, onChange }: ChoiceProps<T>) {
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
            if (option.value !== value) onChange(option.value);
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
