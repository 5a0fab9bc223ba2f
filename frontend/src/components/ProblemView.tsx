import { useI18n } from '../i18n/I18nProvider';
import { describeError } from '../problem';

/** A failed call as a sentence, with the technical detail behind a disclosure; nothing for no failure. */
export function ProblemView({ error }: { error: unknown }) {
  const { lang } = useI18n();
  if (error === null || error === undefined) return null;
  const report = describeError(error, lang);
  if (!report) return null;
  return (
    <div className="problem" role="alert">
      <p className="problem-sentence">{report.sentence}</p>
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
