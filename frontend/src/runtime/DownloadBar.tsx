import { useI18n } from '../i18n/I18nProvider';
import { formatBytes } from '../units';
import { formatRate, formatRemaining } from './format';
import type { ShownProgress } from './modelCard';

/** A download's bar with its figures: "verifying", or done of total with rate and time left. */
export function DownloadBar({ progress, label }: { progress: ShownProgress; label: string }) {
  const { lang, t } = useI18n();
  const verifying = progress.phase === 'verifying';
  return (
    <div className="download-bar">
      <progress max={progress.total || 1} value={Math.min(progress.done, progress.total)} aria-label={label} />
      <span className="muted">
        {verifying
          ? t('model.verifying')
          : t('model.progress', { done: formatBytes(progress.done, lang), total: formatBytes(progress.total, lang) })}
        {!verifying && progress.rate > 0 && (
          <>
            {' · '}
            {t('model.rate', {
              rate: formatRate(progress.rate, lang),
              eta: formatRemaining((progress.total - progress.done) / progress.rate, lang),
            })}
          </>
        )}
      </span>
    </div>
  );
}
