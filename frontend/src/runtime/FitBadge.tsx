import { useI18n } from '../i18n/I18nProvider';
import { fitBreakdown, fitDetailText, fitTone, plainFit } from './fit';
import type { FitFields } from './records';

/** The catalogue model's badge: how well it runs here, in plain words. */
export function PlainFitBadge({ fit }: { fit: FitFields | null }) {
  const { t } = useI18n();
  if (!fit) return <span className="badge">{t('fit.unknown')}</span>;
  return <span className={`badge badge-${fitTone(fit.verdict)}`}>{t(`fit.plain.${plainFit(fit.verdict)}`)}</span>;
}

/** The detailed fit, with where the memory goes in its tooltip. */
export function DetailedFitBadge({ fit }: { fit: FitFields | null }) {
  const { lang, t } = useI18n();
  if (!fit) return <span className="badge">{t('fit.unknown')}</span>;
  return (
    <span className={`badge badge-${fitTone(fit.verdict)}`} title={fitBreakdown(fit, t, lang)}>
      {fitDetailText(fit.verdict, t, lang)}
    </span>
  );
}
