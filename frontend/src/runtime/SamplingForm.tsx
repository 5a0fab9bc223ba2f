import { useState } from 'react';
import { ProblemView } from '../components/ProblemView';
import { useAction } from '../components/useAction';
import { useI18n } from '../i18n/I18nProvider';
import type { RuntimeClient } from './client';
import type { ModelRow, Sampling, SamplingInput, SamplingOverrides, SamplingOverridesInput } from './records';

type Preset = 'precise' | 'prose';
const PRESETS: Preset[] = ['precise', 'prose'];
const PRESET_FIELDS: Array<{ key: keyof Sampling; label: string; step: number }> = [
  { key: 'temperature', label: 'expert.temperature', step: 0.05 },
  { key: 'topP', label: 'expert.topP', step: 0.05 },
  { key: 'presencePenalty', label: 'expert.presencePenalty', step: 0.1 },
];
const SHARED_FIELDS: Array<{ key: 'topK' | 'minP' | 'repeatPenalty'; label: string; step: number }> = [
  { key: 'topK', label: 'expert.topK', step: 1 },
  { key: 'minP', label: 'expert.minP', step: 0.01 },
  { key: 'repeatPenalty', label: 'expert.repeatPenalty', step: 0.05 },
];

/** The form's starting values: the person's overrides, else the model's presets and shared values. */
export function startingSampling(model: ModelRow, overrides: SamplingOverrides | null): SamplingOverrides {
  return (
    overrides ?? {
      precise: { ...model.sampling.precise },
      prose: { ...model.sampling.prose },
      topK: model.invariants.topK,
      minP: model.invariants.minP,
      repeatPenalty: model.invariants.repeatPenalty,
    }
  );
}

/** An empty field counts as 0. */
const asNumber = (text: string) => {
  const value = Number(text);
  return text.trim() === '' || !Number.isFinite(value) ? 0 : value;
};

interface Props {
  runtime: RuntimeClient;
  model: ModelRow | null;
  overrides: SamplingOverrides | null;
}

/** The presets of a tuned model, and the expert form that overrides them. */
export function SamplingForm({ runtime, model, overrides }: Props) {
  const { t } = useI18n();
  const action = useAction();
  const [values, setValues] = useState<Record<string, string> | null>(null);
  if (!model || !model.tuned) return <p className="muted">{t('advanced.runtime.samplingServer')}</p>;

  const start = startingSampling(model, overrides);
  const text = (value: number | null) => (value === null ? '' : String(value));
  const fields: Record<string, string> = values ?? {
    ...Object.fromEntries(PRESETS.flatMap((p) => PRESET_FIELDS.map((f) => [`${p}.${f.key}`, text(start[p][f.key])]))),
    ...Object.fromEntries(SHARED_FIELDS.map((f) => [f.key, text(start[f.key])])),
  };
  const set = (name: string, value: string) => setValues({ ...fields, [name]: value });

  const apply = () => {
    const preset = (p: Preset): SamplingInput => ({
      temperature: asNumber(fields[`${p}.temperature`]),
      topP: asNumber(fields[`${p}.topP`]),
      presencePenalty: asNumber(fields[`${p}.presencePenalty`]),
    });
    const sampling: SamplingOverridesInput = {
      precise: preset('precise'),
      prose: preset('prose'),
      topK: Math.max(0, Math.trunc(asNumber(fields.topK))),
      minP: asNumber(fields.minP),
      repeatPenalty: asNumber(fields.repeatPenalty),
    };
    void action.run(() => runtime.call('setSampling', { sampling }));
  };
  const revert = async () => {
    await action.run(() => runtime.call('setSampling', { sampling: null }));
    setValues(null);
  };

  return (
    <div className="sampling">
      <table className="sampling-presets">
        <thead>
          <tr>
            <th />
            {PRESET_FIELDS.map((f) => (
              <th key={f.key} scope="col">
                {t(f.label)}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {PRESETS.map((p) => (
            <tr key={p}>
              <th scope="row">{t(`expert.${p}`)}</th>
              {PRESET_FIELDS.map((f) => (
                <td key={f.key}>{text(model.sampling[p][f.key])}</td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
      <details className="expert" open={overrides !== null}>
        <summary>
          {t('expert.title')} {overrides !== null && <span className="badge badge-attention">{t('expert.custom')}</span>}
        </summary>
        {PRESETS.map((p) => (
          <fieldset key={p}>
            <legend>{t(`expert.${p}`)}</legend>
            {PRESET_FIELDS.map((f) => (
              <label key={f.key} className="setting">
                {t(f.label)}
                <input
                  type="number"
                  step={f.step}
                  aria-label={`${t(`expert.${p}`)}: ${t(f.label)}`}
                  value={fields[`${p}.${f.key}`]}
                  onChange={(e) => set(`${p}.${f.key}`, e.target.value)}
                />
              </label>
            ))}
          </fieldset>
        ))}
        <fieldset>
          <legend>{t('expert.shared')}</legend>
          {SHARED_FIELDS.map((f) => (
            <label key={f.key} className="setting">
              {t(f.label)}
              <input type="number" step={f.step} value={fields[f.key]} onChange={(e) => set(f.key, e.target.value)} />
            </label>
          ))}
        </fieldset>
        <div className="form-actions">
          <button type="button" disabled={action.busy} onClick={apply}>
            {t('expert.apply')}
          </button>
          {overrides !== null && (
            <button type="button" disabled={action.busy} onClick={() => void revert()}>
              {t('expert.revert')}
            </button>
          )}
        </div>
        <ProblemView error={action.error} />
      </details>
    </div>
  );
}
