import { useCallback, useRef, useState } from 'react';
import { ProblemView } from '../components/ProblemView';
import { useI18n } from '../i18n/I18nProvider';
import type { RuntimeClient } from './client';
import { QUICK_SECONDS, smokeShortfall, testOutcome, type TestState } from './modelTest';

export interface ModelTestControl {
  state: TestState;
  start(): void;
}

/** One test call of a model at a time: a second press while it runs does nothing. */
export function useModelTest(runtime: RuntimeClient, id: string): ModelTestControl {
  const [state, setState] = useState<TestState>({ kind: 'idle' });
  const running = useRef(false);
  const start = useCallback(() => {
    if (running.current) return;
    running.current = true;
    setState({ kind: 'running' });
    runtime
      .call('testModel', { id })
      .then(
        (result) => setState({ kind: 'done', result }),
        (error: unknown) => setState({ kind: 'failed', error }),
      )
      .finally(() => {
        running.current = false;
      });
  }, [runtime, id]);
  return { state, start };
}

/** The "Test" button of the model called `name`. */
export function TestButton({
  test,
  name,
  disabled = false,
}: {
  test: ModelTestControl;
  name: string;
  disabled?: boolean;
}) {
  const { t } = useI18n();
  const running = test.state.kind === 'running';
  return (
    <button
      type="button"
      disabled={running || disabled}
      aria-label={t('models.test.label', { name })}
      onClick={test.start}
    >
      {running ? t('models.test.running') : t('models.test.run')}
    </button>
  );
}

/** What the last test found: the tool call and its time, or why it didn't pass. */
export function TestResult({ state }: { state: TestState }) {
  const { t } = useI18n();
  const outcome = testOutcome(state);
  if (!outcome) return null;
  if (outcome.kind === 'failed') {
    if (!outcome.problem) return <ProblemView error={outcome.error} />;
    return (
      <ProblemView
        error={outcome.problem}
        describe={smokeShortfall}
        framing={(reason) => t('models.test.failed', { reason })}
        className="model-test-result"
      />
    );
  }
  const quick = outcome.seconds < QUICK_SECONDS;
  return (
    <p className="model-test-result" role="status">
      {outcome.kind === 'passed'
        ? t(quick ? 'models.test.passedQuick' : 'models.test.passed', { tool: outcome.tool, seconds: outcome.seconds })
        : t(quick ? 'models.test.offeredQuick' : 'models.test.offered', { seconds: outcome.seconds })}
    </p>
  );
}
