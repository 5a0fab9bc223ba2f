import { useEffect, useState } from 'react';
import { ProblemView } from '../components/ProblemView';
import { useAction } from '../components/useAction';
import { useI18n } from '../i18n/I18nProvider';
import type { RuntimeCall, RuntimeClient } from './client';
import { TestButton, TestResult, useModelTest } from './ModelTest';
import type { BenchResult, ModelRow, RuntimeStatus } from './records';
import { NO_FIGURE } from './format';

function when(seconds: number, lang: string): string {
  try {
    return new Intl.DateTimeFormat(lang, { dateStyle: 'medium', timeStyle: 'short' }).format(seconds * 1000);
  } catch {
    return new Date(seconds * 1000).toISOString();
  }
}

/** The saved speed test and the last one's failure, read from the diagnostics report. */
function useBench(runtime: RuntimeClient, benchmarking: boolean) {
  const [bench, setBench] = useState<{ result: BenchResult | null; error: unknown } | null>(null);
  // Asked at first, and again once a run has ended (the phase leaves "benchmarking").
  useEffect(() => {
    if (benchmarking) return;
    let current = true;
    runtime.call('diagnostics').then(
      (report) => current && setBench({ result: report.bench, error: report.benchError }),
      () => current && setBench(null),
    );
    return () => {
      current = false;
    };
  }, [runtime, benchmarking]);
  return bench;
}

function BenchFigures({ result }: { result: BenchResult }) {
  const { lang, t } = useI18n();
  return (
    <div className="bench-result" role="status">
      <p>{t('local.bench.prompt', { tps: result.promptTps ?? NO_FIGURE })}</p>
      <p>{t('local.bench.gen', { tps: result.genTps ?? NO_FIGURE })}</p>
      <p className="muted">
        {result.device
          ? t('local.bench.measuredOn', { date: when(result.at, lang), device: result.device })
          : t('local.bench.measured', { date: when(result.at, lang) })}
      </p>
    </div>
  );
}

/**
 * The local model the agent uses: how its server is doing, a test of it, a
 * measure of its speed, and stopping or starting it.
 */
export function LocalServerPanel({
  runtime,
  status,
  rows,
}: {
  runtime: RuntimeClient;
  status: RuntimeStatus;
  rows: ModelRow[];
}) {
  const { t } = useI18n();
  const test = useModelTest(runtime, 'local');
  const action = useAction();
  const { phase, settings } = status;
  const benchmarking = phase.kind === 'starting' && phase.step === 'benchmarking';
  const bench = useBench(runtime, benchmarking);
  if (settings.source.kind !== 'local') return null;
  const modelId = settings.source.model;
  const row = rows.find((r) => r.id === modelId);
  const name = status.active?.label ?? (row ? (row.custom ? row.displayName : t('model.private.name')) : modelId);
  const ready = phase.kind === 'ready';
  const stopped = phase.kind === 'stopped' || phase.kind === 'error';
  const run = (...call: RuntimeCall) => void action.run(() => runtime.call(...call));

  let state: string;
  if (phase.kind === 'starting') state = t(`runtime.step.${phase.step}`);
  else if (phase.kind === 'ready') state = t('local.server.ready');
  else if (phase.kind === 'error') state = t('runtime.errorTitle');
  else state = t('runtime.stoppedTitle');

  return (
    <section className="local-server" aria-labelledby="local-server-title">
      <h3 id="local-server-title">{t('local.server.title', { name })}</h3>
      <p className="local-server-state" aria-live="polite">
        {state}
      </p>
      {phase.kind === 'error' && <ProblemView error={phase.problem} />}
      <div className="form-actions">
        <TestButton test={test} name={name} disabled={!ready} />
        <button type="button" disabled={!ready || action.busy} onClick={() => run('benchmark')}>
          {t('local.bench.run')}
        </button>
        {stopped ? (
          <button type="button" disabled={action.busy} onClick={() => run('start')}>
            {t('runtime.start')}
          </button>
        ) : (
          <button type="button" disabled={benchmarking || action.busy} onClick={() => run('stop')}>
            {t('local.server.stop')}
          </button>
        )}
      </div>
      <TestResult state={test.state} />
      <ProblemView error={action.error} />
      {bench?.result && <BenchFigures result={bench.result} />}
      {bench?.error ? <ProblemView error={bench.error} /> : null}
    </section>
  );
}
