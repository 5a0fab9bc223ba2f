import { useI18n } from '../i18n/I18nProvider';
import { ProblemError } from '../problem';
import { AddModelForm, OWN_SERVER } from './AddModelForm';
import type { RuntimeClient } from './client';
import { ModelCard } from './ModelCard';
import type { StatusStore } from './statusStore';
import { useCatalog } from './useCatalog';
import { useRuntimeCheck } from './useRuntimeCheck';
import { useStatus } from './useStatus';

interface Props {
  runtime: RuntimeClient;
  store: StatusStore;
  /** Which way of adding a model service is open: a service, the person's own server, or none. */
  adding: 'service' | 'server' | null;
  onAdding(adding: 'service' | 'server' | null): void;
}

/** No model yet: the catalogue's first model to download, an online service, or a server of one's own. */
export function FirstRunScreen({ runtime, store, adding, onAdding }: Props) {
  const { t } = useI18n();
  const state = useStatus(store);
  const { status, download } = state;
  const first = useCatalog(runtime, state).rows.find((row) => row.custom === null) ?? null;
  // Said before the download is offered: a model downloaded here can't run without it.
  const check = useRuntimeCheck(runtime, true, status?.configGeneration ?? null);
  const missing = check instanceof ProblemError && check.problem.code === 'runtimeMissing' ? check.problem : null;

  return (
    <section className="gate first-run" aria-labelledby="first-run-title">
      <h2 id="first-run-title">{t('setup.title')}</h2>
      {adding ? (
        <>
          <AddModelForm
            runtime={runtime}
            initialProvider={adding === 'server' ? OWN_SERVER : undefined}
            onAdded={() => onAdding(null)}
          />
          <button type="button" className="button button-quiet" onClick={() => onAdding(null)}>
            {t('model.back')}
          </button>
        </>
      ) : (
        <>
          {missing && (
            <p className="notice-info first-run-no-server">
              {t('setup.noServer', {
                folder: String(missing.params?.folder ?? ''),
                build: String(missing.params?.build ?? ''),
              })}
            </p>
          )}
          {first && status && (
            <ModelCard
              row={first}
              context={{ download, source: status.settings.source, serverFailed: status.phase.kind === 'error' }}
              runtime={runtime}
              firstRun
            />
          )}
          <div className="first-run-choices">
            <button type="button" className="button" onClick={() => onAdding('service')}>
              {t('setup.online')}
            </button>
            <button type="button" className="button" onClick={() => onAdding('server')}>
              {t('setup.ownServer')}
            </button>
          </div>
        </>
      )}
    </section>
  );
}
