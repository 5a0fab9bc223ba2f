import { useId, type ReactNode } from 'react';
import { LANGUAGE_NAMES, LANGUAGE_TAGS, isLanguageTag } from '../i18n/catalogs';
import { useI18n } from '../i18n/I18nProvider';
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

export function SettingsPage() {
  const { t } = useI18n();
  return (
    <div className="page">
      <h1>{t('settings.title')}</h1>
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
