import { useEffect, useId, useState, type ReactNode } from 'react';
import { ProblemView } from '../components/ProblemView';
import { useAction } from '../components/useAction';
import { useI18n } from '../i18n/I18nProvider';
import type { RuntimeClient } from './client';
import { Check } from './controls';
import { DetailedFitBadge } from './FitBadge';
import { formatContext, formatRemaining } from './format';
import type { Hardware, ModelRow, RuntimeSettings, RuntimeStatus, SlotsInfo } from './records';
import {
  contextChoices,
  DEFAULT_RUNTIME,
  deviceLabel,
  formModel,
  IDLE_CHOICES,
  sameRuntime,
  wholeOrNull,
} from './runtimeForm';

/** The preview is asked for this long after the last change. */
const PREVIEW_DELAY_MS = 200;

function Field({ label, children }: { label: string; children(id: string): ReactNode }) {
  const id = useId();
  return (
    <div className="setting">
      <label htmlFor={id}>{label}</label>
      {children(id)}
    </div>
  );
}

/** The fit preview: asked, answered (null when the runtime has no answer), or refused with a reason. */
type Preview = { kind: 'checking' } | { kind: 'done'; fit: SlotsInfo | null } | { kind: 'failed'; error: unknown };

interface Props {
  runtime: RuntimeClient;
  status: RuntimeStatus;
  rows: readonly ModelRow[];
}

/** How the local server runs: slots, context, precision, device and the rest, with a fit preview. */
export function RuntimeForm({ runtime, status, rows }: Props) {
  const { lang, t } = useI18n();
  const saved = status.settings.runtime;
  const [draft, setDraft] = useState<RuntimeSettings>(saved);
  const [hardware, setHardware] = useState<Hardware | null>(null);
  const [preview, setPreview] = useState<Preview>({ kind: 'checking' });
  const action = useAction();
  const model = formModel(status.settings.source, rows);
  const modelId = model?.id ?? null;

  const loadHardware = (refresh: boolean) =>
    runtime.call('hardware', { refresh }).then(setHardware, () => setHardware(null));
  useEffect(() => {
    runtime.call('hardware', { refresh: false }).then(setHardware, () => setHardware(null));
  }, [runtime]);

  useEffect(() => {
    if (modelId === null) return;
    let current = true;
    const timer = setTimeout(() => {
      runtime.call('assess', { modelId, runtime: draft }).then(
        (fit) => current && setPreview({ kind: 'done', fit }),
        (error: unknown) => current && setPreview({ kind: 'failed', error }),
      );
    }, PREVIEW_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [runtime, modelId, draft]);

  const edit = (change: Partial<RuntimeSettings>) => setDraft((d) => ({ ...d, ...change }));
  // Without a model there is nothing to check.
  const shown: Preview = modelId === null ? { kind: 'done', fit: null } : preview;
  const fit = shown.kind === 'done' ? shown.fit : null;
  const canRefit = status.settings.source.kind === 'local' && status.phase.kind === 'ready';

  return (
    <form
      className="runtime-form"
      onSubmit={(e) => {
        e.preventDefault();
        void action.run(() => runtime.call('setRuntime', { runtime: draft }));
      }}
    >
      <Field label={t('advanced.runtime.slots')}>
        {(id) => (
          <select
            id={id}
            className="select"
            value={draft.slots}
            onChange={(e) => edit({ slots: Number(e.target.value) })}
          >
            <option value={1}>1</option>
            <option value={2}>2</option>
          </select>
        )}
      </Field>
      <Field label={t('advanced.runtime.context')}>
        {(id) => (
          <select
            id={id}
            className="select"
            value={draft.ctxPerSlot ?? ''}
            onChange={(e) => edit({ ctxPerSlot: wholeOrNull(e.target.value) })}
          >
            <option value="">
              {t('advanced.runtime.contextAuto', {
                context: fit ? formatContext(fit.defaultCtxPerSlot, lang) : '…',
              })}
            </option>
            {contextChoices(model?.maxContext ?? null).map((tokens) => (
              <option key={tokens} value={tokens}>
                {formatContext(tokens, lang)}
              </option>
            ))}
          </select>
        )}
      </Field>
      <Field label={t('advanced.runtime.kv')}>
        {(id) => (
          <select
            id={id}
            className="select"
            value={draft.kv}
            onChange={(e) => edit({ kv: e.target.value as RuntimeSettings['kv'] })}
          >
            <option value="q8_0">{t('advanced.runtime.kvQ8')}</option>
            <option value="f16">{t('advanced.runtime.kvF16')}</option>
          </select>
        )}
      </Field>
      <Field label={t('advanced.runtime.device')}>
        {(id) => (
          <span className="setting-row">
            <select
              id={id}
              className="select"
              value={draft.device ?? ''}
              onChange={(e) => edit({ device: e.target.value || null })}
            >
              <option value="">{t('advanced.runtime.deviceAuto')}</option>
              {(hardware?.devices ?? []).map((device) => (
                <option key={device.id} value={device.id}>
                  {deviceLabel(device)}
                </option>
              ))}
              <option value="cpu">{t('advanced.runtime.deviceCpu')}</option>
            </select>
            <button type="button" onClick={() => void loadHardware(true)}>
              {t('advanced.runtime.rescan')}
            </button>
          </span>
        )}
      </Field>
      <Field label={t('advanced.runtime.margin')}>
        {(id) => (
          <input
            id={id}
            type="number"
            min={0}
            step={256}
            value={draft.marginMib}
            onChange={(e) => edit({ marginMib: Math.max(0, wholeOrNull(e.target.value) ?? 0) })}
          />
        )}
      </Field>
      <Field label={t('advanced.runtime.threads')}>
        {(id) => (
          <input
            id={id}
            type="number"
            min={1}
            placeholder={t('advanced.runtime.auto')}
            value={draft.threads ?? ''}
            onChange={(e) => {
              const threads = wholeOrNull(e.target.value);
              edit({ threads: threads === null ? null : Math.max(1, threads) });
            }}
          />
        )}
      </Field>
      <Field label={t('advanced.runtime.reasoningBudget')}>
        {(id) => (
          <input
            id={id}
            type="number"
            min={-1}
            step={512}
            placeholder={t('advanced.runtime.auto')}
            value={draft.reasoningBudget ?? ''}
            onChange={(e) => {
              const budget = wholeOrNull(e.target.value);
              edit({ reasoningBudget: budget === null ? null : Math.max(-1, budget) });
            }}
          />
        )}
      </Field>
      <Field label={t('advanced.runtime.idleUnload')}>
        {(id) => (
          <select
            id={id}
            className="select"
            value={draft.idleUnloadSecs}
            onChange={(e) => edit({ idleUnloadSecs: Number(e.target.value) })}
          >
            {IDLE_CHOICES.map((secs) => (
              <option key={secs} value={secs}>
                {secs === 0 ? t('advanced.runtime.idleNever') : formatRemaining(secs, lang)}
              </option>
            ))}
          </select>
        )}
      </Field>
      <Check
        label={t('advanced.runtime.gdnWorkaround')}
        checked={draft.gdnWorkaround}
        onChange={(gdnWorkaround) => edit({ gdnWorkaround })}
      />

      <p className="runtime-preview">
        {t('advanced.runtime.preview')} <DetailedFitBadge fit={fit} checking={shown.kind === 'checking'} />
      </p>
      {shown.kind === 'failed' && <ProblemView error={shown.error} />}

      <div className="form-actions">
        <button type="submit" disabled={action.busy || sameRuntime(draft, saved)}>
          {t('advanced.runtime.apply')}
        </button>
        <button type="button" onClick={() => setDraft({ ...DEFAULT_RUNTIME })}>
          {t('advanced.runtime.reset')}
        </button>
        {canRefit && (
          <button type="button" disabled={action.busy} onClick={() => void action.run(() => runtime.call('refit'))}>
            {t('advanced.runtime.refit')}
          </button>
        )}
      </div>
      <ProblemView error={action.error} />
    </form>
  );
}
