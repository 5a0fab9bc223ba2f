import { useId, useState, type FormEvent } from 'react';
import { ProblemView } from '../components/ProblemView';
import { useAction } from '../components/useAction';
import { useI18n } from '../i18n/I18nProvider';
import type { RuntimeClient } from './client';

/**
 * Adds a local model straight from a Hugging Face repository: its name and,
 * to pick one file of several, a part of the file's name. The new model's
 * card then shows with the others, ready to download.
 */
export function HubModelForm({ runtime }: { runtime: RuntimeClient }) {
  const { t } = useI18n();
  const [repo, setRepo] = useState('');
  const [pattern, setPattern] = useState('');
  const [added, setAdded] = useState<string | null>(null);
  const action = useAction();
  const ids = { repo: useId(), pattern: useId() };

  const add = async (event: FormEvent) => {
    event.preventDefault();
    setAdded(null);
    const id = await action.run(() => runtime.call('addHubModel', { repo, pattern }));
    if (id) {
      setAdded(id);
      setPattern('');
    }
  };

  return (
    <form className="hub-model form" onSubmit={add} aria-label={t('local.hub.title')}>
      <h3>{t('local.hub.title')}</h3>
      <p className="muted">{t('local.hub.intro')}</p>
      <div className="field">
        <label htmlFor={ids.repo}>{t('local.hub.repo')}</label>
        <input
          id={ids.repo}
          className="text-input"
          value={repo}
          onChange={(e) => setRepo(e.target.value)}
          placeholder="owner/name"
          autoComplete="off"
          spellCheck={false}
          required
        />
      </div>
      <div className="field">
        <label htmlFor={ids.pattern}>{t('local.hub.pattern')}</label>
        <input
          id={ids.pattern}
          className="text-input"
          value={pattern}
          onChange={(e) => setPattern(e.target.value)}
          placeholder="Q4_K_M"
          autoComplete="off"
          spellCheck={false}
        />
        <p className="hint">{t('local.hub.patternHint')}</p>
      </div>
      <div className="form-actions">
        <button type="submit" className="button button-primary" disabled={action.busy}>
          {action.busy ? t('local.hub.adding') : t('local.hub.add')}
        </button>
      </div>
      {added && (
        <p role="status" className="notice-info">
          {t('local.hub.added')}
        </p>
      )}
      <ProblemView error={action.error} />
    </form>
  );
}
