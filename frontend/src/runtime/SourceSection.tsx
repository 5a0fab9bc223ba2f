import { useId, useState, type FormEvent } from 'react';
import { ProblemView } from '../components/ProblemView';
import { useAction } from '../components/useAction';
import { useI18n } from '../i18n/I18nProvider';
import type { RuntimeClient } from './client';
import { Check, Choice } from './controls';
import { remoteDefault, remoteName } from './defaultModel';
import type { Source } from './records';
import type { StatusStore } from './statusStore';
import { useCatalog } from './useCatalog';
import { useStatus } from './useStatus';

type Kind = Source['kind'];
const KINDS: Kind[] = ['none', 'local', 'external'];

interface Draft {
  kind: Kind;
  model: string;
  baseUrl: string;
  externalModel: string;
  contextWindow: string;
  samplingPresets: boolean;
  apiKey: string;
}

/**
 * The form as saved. Its choice says what new conversations use: a remote
 * model made the default shows as that model (the "none" choice named after
 * it), whatever the source.
 */
function draftOf(source: Source, remoteInUse: boolean): Draft {
  return {
    kind: remoteInUse ? 'none' : source.kind,
    model: source.kind === 'local' ? source.model : '',
    baseUrl: source.kind === 'external' ? source.baseUrl : '',
    externalModel: source.kind === 'external' ? source.model : '',
    contextWindow: source.kind === 'external' ? String(source.contextWindow) : '',
    samplingPresets: source.kind === 'external' ? source.samplingPresets : true,
    apiKey: '',
  };
}

function sourceOf(draft: Draft): Source {
  if (draft.kind === 'none') return { kind: 'none' };
  if (draft.kind === 'local') return { kind: 'local', model: draft.model };
  return {
    kind: 'external',
    baseUrl: draft.baseUrl.trim(),
    model: draft.externalModel.trim(),
    contextWindow: Math.max(0, Math.trunc(Number(draft.contextWindow) || 0)),
    samplingPresets: draft.samplingPresets,
  };
}

/** Which model the agent uses: none, one on this computer, or a server the person runs elsewhere. */
export function SourceSection({ runtime, store }: { runtime: RuntimeClient; store: StatusStore }) {
  const { status } = useStatus(store);
  if (!status) return null;
  // A saved change starts the form afresh from what was saved.
  const saved = JSON.stringify([status.settings.source, status.defaultModel]);
  return <SourceForm key={saved} runtime={runtime} store={store} />;
}

function SourceForm({ runtime, store }: { runtime: RuntimeClient; store: StatusStore }) {
  const { t } = useI18n();
  const state = useStatus(store);
  const { rows } = useCatalog(runtime, state);
  const action = useAction();
  const saved = state.status?.settings.source ?? { kind: 'none' };
  // The agent uses the remote model made the default: say which.
  const remote = state.status ? remoteDefault(state.status) : null;
  const [draft, setDraft] = useState<Draft>(() => draftOf(saved, remote !== null));
  const ids = { model: useId(), baseUrl: useId(), externalModel: useId(), contextWindow: useId(), apiKey: useId() };
  if (!state.status) return null;
  const { hasApiKey, apiKeyOrigin } = state.status;
  // A remote model chosen as the default outranks the source: choosing this
  // computer's model (or a server's) puts it back.
  const remoteChosen = remote !== null && state.status.settings.defaultModel === remote.id;
  const named = remote ? { none: t('source.noneRemote', { name: remoteName(remote) }) } : undefined;
  const installed = rows.filter((row) => row.installed);
  const set = (change: Partial<Draft>) => setDraft((d) => ({ ...d, ...change }));

  const save = async (event: FormEvent) => {
    event.preventDefault();
    // An empty key field leaves a saved key as it is.
    const key = draft.kind === 'external' && draft.apiKey !== '' ? { apiKey: draft.apiKey } : {};
    const apply = async () => {
      await runtime.call('setSource', { source: sourceOf(draft), ...key });
      if (draft.kind !== 'none' && remoteChosen) await runtime.call('setDefaultModel', { id: 'local' });
      return true;
    };
    if ((await action.run(apply)) !== undefined) set({ apiKey: '' });
  };
  const forgetKey = () => void action.run(() => runtime.call('setSource', { source: saved, apiKey: null }));

  return (
    <form className="source-section form" onSubmit={save}>
      <Choice
        legend={t('source.title')}
        name="source-kind"
        value={draft.kind}
        options={KINDS}
        labels="source"
        named={named}
        className=""
        onChoose={(kind) => set({ kind })}
      />
      {draft.kind === 'local' && (
        <div className="field">
          <label htmlFor={ids.model}>{t('source.localModel')}</label>
          <select
            id={ids.model}
            className="select"
            value={draft.model}
            onChange={(e) => set({ model: e.target.value })}
            required
          >
            <option value="" disabled>
              {t('source.pick')}
            </option>
            {installed.map((row) => (
              <option key={row.id} value={row.id}>
                {row.displayName}
              </option>
            ))}
          </select>
        </div>
      )}
      {draft.kind === 'external' && (
        <>
          <div className="field">
            <label htmlFor={ids.baseUrl}>{t('models.add.address')}</label>
            <input
              id={ids.baseUrl}
              className="text-input"
              value={draft.baseUrl}
              onChange={(e) => set({ baseUrl: e.target.value })}
              required
            />
          </div>
          <div className="field">
            <label htmlFor={ids.externalModel}>{t('models.add.model')}</label>
            <input
              id={ids.externalModel}
              className="text-input"
              value={draft.externalModel}
              onChange={(e) => set({ externalModel: e.target.value })}
              required
            />
          </div>
          <div className="field">
            <label htmlFor={ids.contextWindow}>{t('source.contextWindow')}</label>
            <input
              id={ids.contextWindow}
              className="text-input"
              type="number"
              min={0}
              value={draft.contextWindow}
              onChange={(e) => set({ contextWindow: e.target.value })}
              required
            />
          </div>
          <Check
            label={t('source.samplingPresets')}
            checked={draft.samplingPresets}
            className="check"
            onChange={(samplingPresets) => set({ samplingPresets })}
          />
          <div className="field">
            <label htmlFor={ids.apiKey}>{t('models.add.key')}</label>
            <input
              id={ids.apiKey}
              className="text-input"
              type="password"
              autoComplete="off"
              value={draft.apiKey}
              onChange={(e) => set({ apiKey: e.target.value })}
            />
          </div>
          {hasApiKey && apiKeyOrigin && (
            <p className="muted">
              {t('source.keySaved', { origin: apiKeyOrigin })}{' '}
              <button type="button" className="button button-quiet" disabled={action.busy} onClick={forgetKey}>
                {t('source.forgetKey')}
              </button>
            </p>
          )}
        </>
      )}
      <div className="form-actions">
        <button type="submit" className="button" disabled={action.busy}>
          {t('source.save')}
        </button>
      </div>
      <ProblemView error={action.error} />
    </form>
  );
}
