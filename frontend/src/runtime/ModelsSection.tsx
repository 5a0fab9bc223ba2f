import { useEffect, useId, useState, useSyncExternalStore, type FormEvent } from 'react';
import { invoke } from '../bridge';
import { useI18n } from '../i18n/I18nProvider';
import { describeError, fromRejection } from '../problem';
import type { RuntimeClient } from './client';
import type { StatusStore } from './statusStore';

/** One model a conversation can use, as the status lists it. */
interface ModelChoice {
  id: string;
  name: string | null;
  kind: 'local' | 'service' | 'server';
  model: string | null;
  origin: string | null;
}

interface Provider {
  id: string;
  name: string;
}

const OWN_SERVER = '';

/** The remote models the person added, adding one with its key, the default model and the workspaces. */
export function ModelsSection({ runtime, store }: { runtime: RuntimeClient; store: StatusStore }) {
  const { lang, t } = useI18n();
  const { status } = useSyncExternalStore(store.subscribe, store.getSnapshot);
  const [providers, setProviders] = useState<Provider[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [form, setForm] = useState({ provider: 'openai', baseUrl: '', model: '', name: '', apiKey: '' });
  const [offered, setOffered] = useState<Array<{ id: string; name: string }>>([]);
  const ids = { provider: useId(), baseUrl: useId(), model: useId(), name: useId(), apiKey: useId(), offered: useId() };

  useEffect(() => {
    runtime.call<Provider[]>('providers').then(setProviders, () => setProviders([]));
  }, [runtime]);

  // Every change ends with a status event; a refusal is shown in the person's language.
  const run = async (work: () => Promise<unknown>) => {
    setBusy(true);
    setError(null);
    try {
      await work();
      return true;
    } catch (failure) {
      setError(describeError(failure, lang)?.sentence ?? null);
      return false;
    } finally {
      setBusy(false);
    }
  };

  const models = ((status?.models ?? []) as ModelChoice[]).filter((m) => m.kind !== 'local');
  const defaultModel = status?.defaultModel as string | undefined;
  const settings = (status?.settings ?? {}) as { workspaces?: string[]; defaultWorkspace?: string | null };

  const add = async (event: FormEvent) => {
    event.preventDefault();
    const own = form.provider === OWN_SERVER;
    const model = {
      name: form.name.trim() || form.model.trim(),
      kind: own ? 'server' : 'service',
      ...(own ? { baseUrl: form.baseUrl } : { provider: form.provider }),
      model: form.model,
    };
    const added = await run(() => runtime.call('addModel', { model, ...(form.apiKey ? { apiKey: form.apiKey } : {}) }));
    if (added) setForm({ ...form, model: '', name: '', apiKey: '' });
  };

  // The service's own list, offered as suggestions for the model field.
  const listOffered = () =>
    run(async () => {
      const own = form.provider === OWN_SERVER;
      const params = {
        ...(own ? { baseUrl: form.baseUrl } : { provider: form.provider }),
        ...(form.apiKey ? { apiKey: form.apiKey } : {}),
      };
      setOffered(await runtime.call<Array<{ id: string; name: string }>>('offeredModels', params));
    });

  const pickWorkspace = () =>
    run(async () => {
      try {
        await invoke('pick_workspace');
      } catch (rejection) {
        throw fromRejection(rejection);
      }
    });

  const set = (field: keyof typeof form) => (e: { target: { value: string } }) =>
    setForm({ ...form, [field]: e.target.value });

  return (
    <div className="models-section">
      {error && (
        <p className="error" role="alert">
          {error}
        </p>
      )}
      <h3>{t('models.added')}</h3>
      {models.length === 0 ? (
        <p>{t('models.none')}</p>
      ) : (
        <ul className="model-list">
          {models.map((m) => (
            <li key={m.id}>
              <span className="model-name">{m.name}</span> <span className="muted">{m.model} · {m.origin}</span>
              {defaultModel === m.id ? (
                <span className="badge">{t('models.default')}</span>
              ) : (
                <button type="button" disabled={busy} onClick={() => run(() => runtime.call('setDefaultModel', { id: m.id }))}>
                  {t('models.makeDefault')}
                </button>
              )}
              <button type="button" disabled={busy} onClick={() => run(() => runtime.call('removeAddedModel', { id: m.id }))}>
                {t('models.remove', { name: m.name ?? m.id })}
              </button>
            </li>
          ))}
        </ul>
      )}

      <form className="model-add" onSubmit={add}>
        <h3>{t('models.add.title')}</h3>
        <label htmlFor={ids.provider}>{t('models.add.service')}</label>
        <select id={ids.provider} className="select" value={form.provider} onChange={set('provider')}>
          {providers.map((p) => (
            <option key={p.id} value={p.id}>
              {p.name}
            </option>
          ))}
          <option value={OWN_SERVER}>{t('models.add.ownServer')}</option>
        </select>
        {form.provider === OWN_SERVER && (
          <>
            <label htmlFor={ids.baseUrl}>{t('models.add.address')}</label>
            <input id={ids.baseUrl} value={form.baseUrl} onChange={set('baseUrl')} placeholder="http://localhost:8080" />
          </>
        )}
        <label htmlFor={ids.model}>{t('models.add.model')}</label>
        <input id={ids.model} value={form.model} onChange={set('model')} list={ids.offered} required />
        <datalist id={ids.offered}>
          {offered.map((m) => (
            <option key={m.id} value={m.id}>
              {m.name}
            </option>
          ))}
        </datalist>
        <button type="button" disabled={busy} onClick={listOffered}>
          {t('models.add.list')}
        </button>
        <label htmlFor={ids.name}>{t('models.add.name')}</label>
        <input id={ids.name} value={form.name} onChange={set('name')} />
        <label htmlFor={ids.apiKey}>{t('models.add.key')}</label>
        <input id={ids.apiKey} type="password" autoComplete="off" value={form.apiKey} onChange={set('apiKey')} />
        <button type="submit" disabled={busy}>
          {t('models.add.submit')}
        </button>
      </form>

      <h3>{t('models.workspaces.title')}</h3>
      <ul className="workspace-list">
        {(settings.workspaces ?? []).map((folder) => (
          <li key={folder}>
            <span>{folder}</span>
            {settings.defaultWorkspace === folder ? (
              <span className="badge">{t('models.default')}</span>
            ) : (
              <button
                type="button"
                disabled={busy}
                onClick={() => run(() => runtime.call('setDefaultWorkspace', { path: folder }))}
              >
                {t('models.workspaces.makeDefault')}
              </button>
            )}
          </li>
        ))}
      </ul>
      <button type="button" disabled={busy} onClick={pickWorkspace}>
        {t('models.workspaces.choose')}
      </button>
    </div>
  );
}
