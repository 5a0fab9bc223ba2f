import { useI18n } from '../i18n/I18nProvider';

interface ChoiceProps<T extends string> {
  legend: string;
  name: string;
  value: T;
  options: readonly T[];
  /** Key prefix: each option is labelled by `${labels}.${option}`. */
  labels: string;
  /** Words of their own for some options, in place of their catalog text. */
  named?: Partial<Record<T, string>>;
  disabled?: boolean;
  className?: string;
  onChoose(value: T): void;
}

/** One radio group over a fixed set of string options. */
export function Choice<T extends string>({
  legend,
  name,
  value,
  options,
  labels,
  named,
  disabled,
  className = 'setting',
  onChoose,
}: ChoiceProps<T>) {
  const { t } = useI18n();
  return (
    <fieldset className={className || undefined}>
      <legend>{legend}</legend>
      <div className="choices">
        {options.map((option) => (
          <label key={option} className="checkbox">
            <input
              type="radio"
              name={name}
              checked={value === option}
              disabled={disabled}
              onChange={() => onChoose(option)}
            />
            {named?.[option] ?? t(`${labels}.${option}`)}
          </label>
        ))}
      </div>
    </fieldset>
  );
}

interface CheckProps {
  label: string;
  checked: boolean;
  disabled?: boolean;
  className?: string;
  onChange(on: boolean): void;
}

/** A labelled checkbox. */
export function Check({ label, checked, disabled, className = 'setting checkbox', onChange }: CheckProps) {
  return (
    <label className={className}>
      <input type="checkbox" checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
      {label}
    </label>
  );
}
