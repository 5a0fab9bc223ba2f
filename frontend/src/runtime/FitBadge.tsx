import { useI18n } from '../i18n/I18nProvider';
import { fitBreakdown, fitDetailText, fitTone, plainFit } from './fit';
import type { FitFields } from './records';

/** A fit the runtime couldn't work out: said once the check has ended, not as if it went on. */
function NoFitBadge({ checking }: { checking: boolean }) {
  const { t } = useI18n();
  return <span className="badge">{t(checking ? 'fit.unknown' : 'fit.unavailable')}</span>;
}

/** The catalogue model's badge: how well it runs here, in plain words. */
export function PlainFitBadge({ fit }: { fit: FitFields | null }) {
  const { t } = useI18n();
  if (!fit) return <NoFitBadge checking={false} />;
  return <span className={`badge badge-${fitTone(fit.verdict)}`}>{t(`fit.plain.${plainFit(fit.verdict)}`)}</span>;
}

/** The detailed fit, with where the memory goes in its tooltip; `checking` while the answer is awaited. */
export function DetailedFitBadge({ fit, checking = false }: { fit: FitFields | null; checking?: boolean }) {
  const { lang, t } = useI18n();
  if (!fit) return <NoFitBadge checking={checking} />;
  return (
    <span className={`badge badge-${fitTone(fit.verdict)}`} title={fitBreakdown(fit, t, lang)}>
      {fitDetailText(fit.verdict, t, lang)}
    </span>
  );
}
