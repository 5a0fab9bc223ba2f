import { useEffect, useId, useState, type FormEvent } from 'react';
import { ProblemView } from '../components/ProblemView';
import { useAction } from '../components/useAction';
import { useI18n } from '../i18n/I18nProvider';
import type { RuntimeClient } from './client';
import type { ModelService, OfferedModel, Purpose } from './records';

/** The provider choice that stands for a server at an address the person gives. */
export const OWN_SERVER = '';

interface Props {
  runtime: RuntimeClient;
  /** A service id, or OWN_SERVER; the first service the runtime lists when absent. */
  initialProvider?: string;
  onAdded?(id: string): void;
}

/** Adds a model at an outside service (with its key) or at a server of the person's own. */
export function AddModelForm({ runtime, initialProvider, onAdded }: Props) {
  const { t } = useI18n();
  // Null until the runtime answers.
  const [providers, setProviders] = useState<ModelService[] | null>(null);
  const [form, setForm] = useState({
    provider: initialProvider ?? 'openai',
    baseUrl: '',
    model: '',
    name: '',
    apiKey: '',
    purpose: 'chat' as Purpose,
  });
  // The service's list once asked for; null before.
  const [offered, setOffered] = useState<OfferedModel[] | null>(null);
  const action = useAction();
  const listing = useAction();
  const ids = {
    provider: useId(),
    baseUrl: useId(),
    model: useId(),
    name: useId(),
    apiKey: useId(),
    offered: useId(),
    found: useId(),
    purpose: useId(),
  };

  useEffect(() => {
    runtime.call('providers').then(setProviders, () => setProviders([]));
  }, [runtime]);

  const own = form.provider === OWN_SERVER;
  const where = own ? { baseUrl: form.baseUrl } : { provider: form.provider };
  const key = form.apiKey ? { apiKey: form.apiKey } : {};
  const purpose = form.purpose === 'chat' ? {} : { purpose: form.purpose };

  const add = async (event: FormEvent) => {
    event.preventDefault();
    const model = {
      name: form.name.trim() || form.model.trim(),
      kind: own ? ('server' as const) : ('service' as const),
      ...where,
      model: form.model,
      ...purpose,
    };
    const added = await action.run(() => runtime.call('addModel', { model, ...key }));
    if (added) {
      setForm((current) => ({ ...current, model: '', name: '', apiKey: '' }));
      onAdded?.(added.id);
    }
  };

  // The service's own list, shown under the model field to pick from (and offered as it is typed).
  const listOffered = async () => {
    setOffered(null);
    const list = await listing.run(() => runtime.call('offeredModels', { ...where, ...key, ...purpose }));
    if (list) setOffered(list);
  };

  const set = (field: keyof typeof form) => (e: { target: { value: string } }) =>
    setForm((current) => ({ ...current, [field]: e.target.value }));

  return (
    <form className="model-add form" onSubmit={add}>
      <h3>{t('models.add.title')}</h3>
      <div className="field">
        <label htmlFor={ids.provider}>{t('models.add.service')}</label>
        <select id={ids.provider} className="select" value={form.provider} onChange={set('provider')}>
          {/* The choice shows as itself until the list has it: picking another one is then always a change. */}
          {!own && !providers?.some((p) => p.id === form.provider) && (
            <option value={form.provider} disabled>
              {providers === null ? t('models.add.servicesLoading') : form.provider}
            </option>
          )}
          {(providers ?? []).map((p) => (
            <option key={p.id} value={p.id}>
              {p.name}
            </option>
          ))}
          <option value={OWN_SERVER}>{t('models.add.ownServer')}</option>
        </select>
      </div>
      {own && (
        <div className="field">
          <label htmlFor={ids.baseUrl}>{t('models.add.address')}</label>
          <input
            id={ids.baseUrl}
            className="text-input"
            value={form.baseUrl}
            onChange={set('baseUrl')}
            placeholder="http://localhost:8080"
          />
        </div>
      )}
      <div className="field">
        <label htmlFor={ids.purpose}>{t('models.add.purpose')}</label>
        <select id={ids.purpose} className="select" value={form.purpose} onChange={set('purpose')}>
          <option value="chat">{t('models.add.purposeChat')}</option>
          <option value="image">{t('models.add.purposeImage')}</option>
        </select>
      </div>
      <div className="field">
        <label htmlFor={ids.model}>{t('models.add.model')}</label>
        <div className="field-row">
          <input
            id={ids.model}
            className="text-input"
            value={form.model}
            onChange={set('model')}
            list={ids.offered}
            required
          />
          <button type="button" className="button" disabled={action.busy || listing.busy} onClick={listOffered}>
            {t('models.add.list')}
          </button>
        </div>
        <datalist id={ids.offered}>
          {(offered ?? []).map((m) => (
            <option key={m.id} value={m.id}>
              {m.name}
            </option>
          ))}
        </datalist>
        {listing.busy && <p className="muted">{t('models.add.listing')}</p>}
        <ProblemView error={listing.error} />
        {offered?.length === 0 && <p className="muted">{t('models.add.noneOffered')}</p>}
      </div>
      {offered !== null && offered.length > 0 && (
        <div className="field">
          <label htmlFor={ids.found}>{t('models.add.offered', { count: offered.length })}</label>
          <select
            id={ids.found}
            className="select"
            value={offered.some((m) => m.id === form.model) ? form.model : ''}
            onChange={set('model')}
          >
            <option value="" disabled>
              {t('models.add.pickOffered')}
            </option>
            {offered.map((m) => (
              <option key={m.id} value={m.id}>
                {m.name && m.name !== m.id ? `${m.name} (${m.id})` : m.id}
              </option>
            ))}
          </select>
        </div>
      )}
      <div className="field">
        <label htmlFor={ids.name}>{t('models.add.name')}</label>
        <input id={ids.name} className="text-input" value={form.name} onChange={set('name')} />
      </div>
      <div className="field">
        <label htmlFor={ids.apiKey}>{t('models.add.key')}</label>
        <input
          id={ids.apiKey}
          className="text-input"
          type="password"
          autoComplete="off"
          value={form.apiKey}
          onChange={set('apiKey')}
        />
      </div>
      <div className="form-actions">
        <button type="submit" className="button button-primary" disabled={action.busy}>
          {t('models.add.submit')}
        </button>
      </div>
      <ProblemView error={action.error} />
    </form>
  );
}
