import { useId, type ReactNode } from 'react';
import { LANGUAGE_NAMES, LANGUAGE_TAGS, isLanguageTag } from '../i18n/catalogs';
import { useI18n } from '../i18n/I18nProvider';
import type { RuntimeClient } from '../runtime/client';
import { ModelsSection } from '../runtime/ModelsSection';
import type { StatusStore } from '../runtime/statusStore';
import { AboutSection } from './AboutSection';
import { AppSettings } from './AppSettings';

function LanguageSetting() {
  const { lang, setLang, t } = useI18n();
  const id = useId();
  return (
    <div className="setting">
      <label htmlFor={id}>{t('settings.language.label')}</label>
      <select
        id={id}
        className="select"
        value={lang}
        onChange={(e) => isLanguageTag(e.target.value) && setLang(e.target.value)}
      >
        {LANGUAGE_TAGS.map((tag) => (
          <option key={tag} value={tag} lang={tag}>
            {LANGUAGE_NAMES[tag]}
          </option>
        ))}
      </select>
    </div>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  const id = useId();
  return (
    <section className="card" aria-labelledby={id}>
      <h2 id={id}>{title}</h2>
      {children}
    </section>
  );
}

/** The runtime's part shows once the page has the runtime's channel and status. */
export function SettingsPage({ runtime }: { runtime?: { client: RuntimeClient; store: StatusStore } } = {}) {
  const { t } = useI18n();
  return (
    <div className="page">
      <h1>{t('settings.title')}</h1>
      {runtime && (
        <Section title={t('models.title')}>
          <ModelsSection runtime={runtime.client} store={runtime.store} />
        </Section>
      )}
      <Section title={t('settings.app.title')}>
        <AppSettings />
      </Section>
      <Section title={t('settings.language.title')}>
        <LanguageSetting />
      </Section>
      <Section title={t('settings.about.title')}>
        <AboutSection />
      </Section>
    </div>
  );
}
