import { useI18n } from '../i18n/I18nProvider';
import { describeError } from '../problem';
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
  if (smoke.kind === 'done' && smoke.result.ok) {
    outcome = t('setup.check.ok', { seconds: smoke.result.latencyMs / 1000 });
  } else if (finished) {
    const error = smoke.kind === 'failed' ? smoke.error : smoke.result.problem;
    const detail = error ? (describeError(error, lang)?.sentence ?? '') : '';
    outcome = t('setup.check.failed', { detail });
    // A refused request's reason, as the model's server gave it.
    const problem = smoke.kind === 'done' ? smoke.result.problem : null;
    if (problem?.code === 'smokeHttp' && problem.detail)
      serverSaid = t('setup.check.serverSaid', { message: problem.detail });
  }
  return (
    <section className="gate" aria-labelledby="setup-title">
      <h2 id="setup-title">{t('setup.title')}</h2>
      <p aria-live="polite">{finished ? outcome : t('setup.check.running')}</p>
      {serverSaid && <p className="muted">{serverSaid}</p>}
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
