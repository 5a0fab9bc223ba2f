import { useState } from 'react';
import { ProblemView } from '../components/ProblemView';
import { useAction } from '../components/useAction';
import { useI18n } from '../i18n/I18nProvider';
import { AddModelForm } from './AddModelForm';
import type { RuntimeCall, RuntimeClient } from './client';
import { TestButton, TestResult, useModelTest } from './ModelTest';
import { pickWorkspace } from './pickers';
import type { ModelChoice } from './records';
import type { StatusStore } from './statusStore';
import { useStatus } from './useStatus';

interface RowProps {
  runtime: RuntimeClient;
  model: ModelChoice;
  isDefault: boolean;
  busy: boolean;
  call(...args: RuntimeCall): void;
  /** An image model, which is the default for pictures rather than for conversations. */
  image: boolean;
}

function AddedModel({ runtime, model, isDefault, busy, call, image }: RowProps) {
  const { t } = useI18n();
  const [renaming, setRenaming] = useState<string | null>(null);
  const test = useModelTest(runtime, model.id);
  const name = model.name ?? model.id;
  return (
    <li>
      <span className="model-info">
        {renaming === null ? (
          <span className="model-name">{model.name}</span>
        ) : (
          <form
            className="inline-form"
            onSubmit={(e) => {
              e.preventDefault();
              call('renameModel', { id: model.id, name: renaming.trim() });
              setRenaming(null);
            }}
          >
            <input
              aria-label={t('models.rename.label', { name })}
              value={renaming}
              onChange={(e) => setRenaming(e.target.value)}
            />
            <button type="submit">{t('models.rename.save')}</button>
          </form>
        )}
        <span className="muted">
          {model.model} · {model.origin}
        </span>
        {isDefault && <span className="badge">{t('models.default')}</span>}
      </span>
      <span className="model-actions">
        <TestButton test={test} name={name} />
        {!isDefault && (
          <button
            type="button"
            disabled={busy}
            onClick={() =>
              image ? call('setDefaultImageModel', { id: model.id }) : call('setDefaultModel', { id: model.id })
            }
          >
            {t('models.makeDefault')}
          </button>
        )}
        {renaming === null && (
          <button type="button" disabled={busy} onClick={() => setRenaming(name)}>
            {t('models.rename.start', { name })}
          </button>
        )}
        <button type="button" disabled={busy} onClick={() => call('removeAddedModel', { id: model.id })}>
          {t('models.remove', { name })}
        </button>
      </span>
      <TestResult state={test.state} />
    </li>
  );
}

/** The remote models the person added, adding one with its key, the defaults and the workspaces. */
export function ModelsSection({ runtime, store }: { runtime: RuntimeClient; store: StatusStore }) {
  const { t } = useI18n();
  const { status } = useStatus(store);
  const action = useAction();
  const call = (...args: RuntimeCall) => void action.run(() => runtime.call(...args));

  const models = (status?.models ?? []).filter((m) => m.kind !== 'local');
  const imageModels = status?.imageModels ?? [];
  const settings = status?.settings;

  return (
    <div className="models-section">
      <ProblemView error={action.error} />
      <h3>{t('models.added')}</h3>
      {models.length === 0 && imageModels.length === 0 ? (
        <p>{t('models.none')}</p>
      ) : (
        <ul className="model-list">
          {models.map((m) => (
            <AddedModel
              key={m.id}
              runtime={runtime}
              model={m}
              isDefault={status?.defaultModel === m.id}
              busy={action.busy}
              call={call}
              image={false}
            />
          ))}
        </ul>
      )}
      {imageModels.length > 0 && (
        <>
          <h3>{t('models.imageModels')}</h3>
          <ul className="model-list">
            {imageModels.map((m) => (
              <AddedModel
                key={m.id}
                runtime={runtime}
                model={m}
                isDefault={status?.defaultImageModel === m.id}
                busy={action.busy}
                call={call}
                image
              />
            ))}
          </ul>
        </>
      )}

      <AddModelForm runtime={runtime} />

      <h3>{t('models.workspaces.title')}</h3>
      {status && <p className="muted">{t('models.workspaces.current', { folder: status.workspace })}</p>}
      <ul className="workspace-list">
        {(settings?.workspaces ?? []).map((folder) => (
          <li key={folder}>
            <span>{folder}</span>
            {settings?.defaultWorkspace === folder ? (
              <span className="badge">{t('models.default')}</span>
            ) : (
              <button type="button" disabled={action.busy} onClick={() => call('setDefaultWorkspace', { path: folder })}>
                {t('models.workspaces.makeDefault')}
              </button>
            )}
          </li>
        ))}
      </ul>
      <button type="button" disabled={action.busy} onClick={() => void action.run(pickWorkspace)}>
        {t('models.workspaces.choose')}
      </button>
      {settings?.defaultWorkspace && (
        <button type="button" disabled={action.busy} onClick={() => call('setDefaultWorkspace', {})}>
          {t('models.workspaces.standard')}
        </button>
      )}
    </div>
  );
}
