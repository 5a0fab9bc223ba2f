import { useEffect, useId, useRef, type ReactNode } from 'react';
import { LANGUAGE_NAMES, LANGUAGE_TAGS, isLanguageTag } from '../i18n/catalogs';
import { useI18n } from '../i18n/I18nProvider';
import type { RuntimeClient } from '../runtime/client';
import { AdvancedSection } from '../runtime/AdvancedSection';
import { ComponentsSection } from '../runtime/ComponentsSection';
import { InstructionsSection } from '../runtime/InstructionsSection';
import { ApprovalSection, ChatDefaultsSection, WebSection } from '../runtime/AgentSettingsSection';
import { LocalModelsSection } from '../runtime/LocalModelsSection';
import { ModelsSection } from '../runtime/ModelsSection';
import { SourceSection } from '../runtime/SourceSection';
import { CatalogProvider } from '../runtime/useCatalog';
import type { StatusStore } from '../runtime/statusStore';
import { MailSettings } from '../mail/MailSettings';
import { AboutSection } from './AboutSection';
import { AppSettings } from './AppSettings';
import { UpdatesSection } from './UpdatesSection';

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

function Section({ title, focus = false, children }: { title: string; focus?: boolean; children: ReactNode }) {
  const id = useId();
  const ref = useRef<HTMLElement>(null);
  useEffect(() => {
    if (focus) ref.current?.scrollIntoView?.({ block: 'start' });
  }, [focus]);
  return (
    <section className="card" aria-labelledby={id} ref={ref}>
      <h2 id={id}>{title}</h2>
      {children}
    </section>
  );
}

/** A section the page can be opened at. */
export type SettingsSection = 'advanced' | 'about';

export interface SettingsPageProps {
  runtime?: { client: RuntimeClient; store: StatusStore };
  section?: SettingsSection;
  /** Whether the agent is working on something (the update install asks first then). */
  turnBusy?: () => boolean;
}

/** The runtime's part shows once the page has the runtime's channel and status. */
export function SettingsPage({ runtime, section, turnBusy }: SettingsPageProps = {}) {
  const { t } = useI18n();
  const props = runtime && { runtime: runtime.client, store: runtime.store };
  return (
    <div className="page">
      <h1>{t('settings.title')}</h1>
      {props && (
        <CatalogProvider {...props}>
          <Section title={t('local.title')}>
            <LocalModelsSection {...props} />
          </Section>
          <Section title={t('source.sectionTitle')}>
            <SourceSection {...props} />
          </Section>
          <Section title={t('models.title')}>
            <ModelsSection {...props} />
          </Section>
          <Section title={t('advanced.title')} focus={section === 'advanced'}>
            <AdvancedSection {...props} />
          </Section>
          <Section title={t('components.title')}>
            <ComponentsSection {...props} />
          </Section>
          <Section title={t('chatDefaults.title')}>
            <ChatDefaultsSection {...props} />
          </Section>
          <Section title={t('instructions.title')}>
            <InstructionsSection runtime={props.runtime} />
          </Section>
          <Section title={t('web.title')}>
            <WebSection {...props} />
          </Section>
          <Section title={t('approval.title')}>
            <ApprovalSection {...props} />
          </Section>
        </CatalogProvider>
      )}
      <Section title={t('mail.settings.title')}>
        <MailSettings />
      </Section>
      <Section title={t('settings.app.title')}>
        <AppSettings />
      </Section>
      <Section title={t('settings.language.title')}>
        <LanguageSetting />
      </Section>
      <Section title={t('settings.about.title')} focus={section === 'about'}>
        <AboutSection />
        <UpdatesSection turnBusy={turnBusy} />
      </Section>
    </div>
  );
}
