import { useI18n } from '../i18n/I18nProvider';
import { describeError, type ErrorReport } from '../problem';

interface ProblemViewProps {
  error: unknown;
  /** Sets the failure's sentence in the control's own words ("Download failed: {message}"). */
  framing?: (sentence: string) => string;
  /** Reads the failure in words of the control's own, where the problem's sentence isn't what the person needs. */
  describe?: (error: unknown, lang: string) => ErrorReport | null;
  className?: string;
}

/** A failed call as a sentence, with the technical detail behind a disclosure; nothing for no failure. */
export function ProblemView({ error, framing, describe = describeError, className }: ProblemViewProps) {
  const { lang } = useI18n();
  if (error === null || error === undefined) return null;
  const report = describe(error, lang);
  if (!report) return null;
  return (
    <div className={className ? `problem ${className}` : 'problem'} role="alert">
      <p className="problem-sentence">{framing ? framing(report.sentence) : report.sentence}</p>
      <TechnicalDetails detail={report.detail} />
    </div>
  );
}

/** The technical detail of a failure behind a disclosure; nothing without one. */
export function TechnicalDetails({ detail }: { detail: string | null | undefined }) {
  const { t } = useI18n();
  if (!detail) return null;
  return (
    <details className="problem-details">
      <summary>{t('problem.details')}</summary>
      <pre>{detail}</pre>
    </details>
  );
}
