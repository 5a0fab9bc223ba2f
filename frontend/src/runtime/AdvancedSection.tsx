import { useI18n } from '../i18n/I18nProvider';
import type { RuntimeClient } from './client';
import { DiagnosticsSection } from './DiagnosticsSection';
import { formModel } from './runtimeForm';
import { RuntimeForm } from './RuntimeForm';
import { SamplingForm } from './SamplingForm';
import type { StatusStore } from './statusStore';
import { useCatalog } from './useCatalog';
import { useStatus } from './useStatus';

/** The local server's advanced settings: how it runs, how the model samples, and its diagnostics report. */
export function AdvancedSection({ runtime, store }: { runtime: RuntimeClient; store: StatusStore }) {
  const { t } = useI18n();
  const state = useStatus(store);
  const { rows } = useCatalog(runtime, state);
  const { status } = state;
  if (!status) return null;
  return (
    <div className="advanced">
      <RuntimeForm runtime={runtime} status={status} rows={rows} />
      <h3>{t('advanced.sampling.title')}</h3>
      <SamplingForm
        key={JSON.stringify(status.settings.sampling)}
        runtime={runtime}
        model={formModel(status.settings.source, rows)}
        overrides={status.settings.sampling}
      />
      <DiagnosticsSection runtime={runtime} />
    </div>
  );
}
