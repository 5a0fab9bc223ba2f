import { TechnicalDetails } from '../components/ProblemView';
import { useI18n } from '../i18n/I18nProvider';
import { describeError } from '../problem';
import { QUICK_SECONDS, smokeShortfall } from './modelTest';
import type { SmokeResult } from './records';

export type SmokeState =
  { kind: 'idle' } | { kind: 'running' } | { kind: 'done'; result: SmokeResult } | { kind: 'failed'; error: unknown };

/** The first-run check: did the model call a tool as asked? */
export function SetupCheck({
  smoke,
  onContinue,
  onOpenAdvanced,
}: {
  smoke: SmokeState;
  onContinue(): void;
  onOpenAdvanced(): void;
}) {
  const { lang, t } = useI18n();
  const passed = smoke.kind === 'done' && smoke.result.ok;
  const finished = smoke.kind === 'done' || smoke.kind === 'failed';
  let outcome: string | null = null;
  let serverSaid: string | null = null;
  let technical: string | undefined;
  if (smoke.kind === 'done' && smoke.result.ok) {
    const seconds = smoke.result.latencyMs / 1000;
    outcome = seconds < QUICK_SECONDS ? t('setup.check.okQuick') : t('setup.check.ok', { seconds });
  } else if (smoke.kind === 'done' && smoke.result.problem) {
    // A refusal the chat knows reads in its words, the server's own under the details.
    const problem = smoke.result.problem;
    const reason = smokeShortfall(problem, lang);
    outcome = t('setup.check.failed', { detail: reason.sentence });
    if (reason.inPageWords) technical = reason.detail;
    else if (problem.code === 'smokeHttp' && problem.detail)
      serverSaid = t('setup.check.serverSaid', { message: problem.detail });
  } else if (finished) {
    const error = smoke.kind === 'failed' ? smoke.error : null;
    outcome = t('setup.check.failed', { detail: error ? (describeError(error, lang)?.sentence ?? '') : '' });
  }
  return (
    <section className="gate" aria-labelledby="setup-title">
      <h2 id="setup-title">{t('setup.title')}</h2>
      <p aria-live="polite">{finished ? outcome : t('setup.check.running')}</p>
      {serverSaid && <p className="muted">{serverSaid}</p>}
      <TechnicalDetails detail={technical} />
      {finished && !passed && (
        <button type="button" onClick={onOpenAdvanced}>
          {t('runtime.openAdvanced')}
        </button>
      )}
      <button type="button" disabled={!finished} onClick={onContinue}>
        {finished && !passed ? t('setup.check.continueAnyway') : t('setup.check.continue')}
      </button>
    </section>
  );
}
