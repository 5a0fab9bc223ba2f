import { useI18n } from '../i18n/I18nProvider';
import { problemSentence } from '../problem';
import type { StatusStore } from '../runtime/statusStore';
import { useStatus } from '../runtime/useStatus';

/** The settings entry of the header: the running model in its title, and a dot while it has warnings, which it names. */
export function SettingsButton({ store, current, onClick }: { store: StatusStore; current: boolean; onClick(): void }) {
  const { lang, t } = useI18n();
  const active = useStatus(store).status?.active ?? null;
  const warnings = active ? [t('runtime.warnings'), ...active.warnings.map((w) => problemSentence(w, lang))] : [];
  return (
    <>
      <button
        type="button"
        className="nav-item"
        aria-current={current ? 'page' : undefined}
        title={active ? t('runtime.pillTitle', { label: active.label }) : undefined}
        onClick={onClick}
      >
        {t('app.nav.settings')}
      </button>
      {warnings.length > 1 && (
        <span className="warning-dot" role="img" aria-label={warnings.join('\n')} title={warnings.join('\n')} />
      )}
    </>
  );
}
