import { useI18n } from '../i18n/I18nProvider';
import type { StatusStore } from '../runtime/statusStore';
import { useStatus } from '../runtime/useStatus';

/** The settings entry of the header: the running model in its title, and a dot while it has warnings. */
export function SettingsButton({ store, current, onClick }: { store: StatusStore; current: boolean; onClick(): void }) {
  const { t } = useI18n();
  const active = useStatus(store).status?.active ?? null;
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
      {active && active.warnings.length > 0 && (
        <span className="warning-dot" role="img" aria-label={t('runtime.warnings')} title={t('runtime.warnings')} />
      )}
    </>
  );
}
