import { ProblemView } from '../components/ProblemView';
import { useAction } from '../components/useAction';
import { useI18n } from '../i18n/I18nProvider';
import { describeError } from '../problem';
import type { RuntimeClient } from './client';
import { GpuOffer } from './GpuOffer';
import { HubModelForm } from './HubModelForm';
import { LocalServerPanel } from './LocalServerPanel';
import { ModelCard } from './ModelCard';
import { pickModelFile, pickModelsDir } from './pickers';
import type { StatusStore } from './statusStore';
import { useCatalog } from './useCatalog';
import { useRuntimeCheck } from './useRuntimeCheck';
import { useStatus } from './useStatus';

/**
 * The models on this computer: the one in use and its server, their cards, a
 * file of one's own or a model from Hugging Face, the models folder and the
 * graphics card.
 */
export function LocalModelsSection({ runtime, store }: { runtime: RuntimeClient; store: StatusStore }) {
  const { lang, t } = useI18n();
  const state = useStatus(store);
  const { rows, error } = useCatalog(runtime, state);
  const runtimeProblem = useRuntimeCheck(
    runtime,
    rows.some((row) => row.fit === null),
  );
  const action = useAction();
  const { status, download } = state;
  if (!status) return null;
  const context = { download, source: status.settings.source, serverFailed: status.phase.kind === 'error' };
  // A missing llama.cpp program is a fault only for a person who runs a model
  // here; to the others it is a fact about the models offered below.
  const runsLocally = status.settings.source.kind === 'local';
  const runtimeNote = !runsLocally && runtimeProblem ? describeError(runtimeProblem, lang) : null;
  return (
    <div className="local-models">
      {runsLocally && <LocalServerPanel runtime={runtime} status={status} rows={rows} />}
      <GpuOffer runtime={runtime} store={store} />
      <ProblemView error={error} />
      {runsLocally && <ProblemView error={runtimeProblem} />}
      <div className="model-cards">
        {rows.map((row) => (
          <ModelCard key={row.id} row={row} context={context} runtime={runtime} />
        ))}
      </div>
      {runtimeNote && <p className="notice-info runtime-note">{runtimeNote.sentence}</p>}
      <div className="form-actions">
        <button type="button" disabled={action.busy} onClick={() => void action.run(pickModelFile)}>
          {t('model.addFile')}
        </button>
      </div>
      <HubModelForm runtime={runtime} />
      <p className="muted">{t('model.folder', { folder: status.modelsDir })}</p>
      <div className="form-actions">
        <button type="button" disabled={action.busy} onClick={() => void action.run(pickModelsDir)}>
          {t('model.changeFolder')}
        </button>
        {status.settings.modelsDir !== null && (
          <button
            type="button"
            disabled={action.busy}
            onClick={() => void action.run(() => runtime.call('setModelsDir', {}))}
          >
            {t('model.standardFolder')}
          </button>
        )}
      </div>
      <ProblemView error={action.error} />
    </div>
  );
}
