import { useEffect, useState } from 'react';
import type { RuntimeClient } from './client';

/**
 * Why the runtime couldn't size the models, once asked: the runtime check's
 * refusal (a missing llama.cpp program, say), or null when it passed. With
 * `freshFor`, the machine is looked at afresh, and again whenever that value
 * changes (a new configuration: the person may have put the programs in place).
 */
export function useRuntimeCheck(runtime: RuntimeClient, asked: boolean, freshFor?: number | null): unknown {
  const [problem, setProblem] = useState<unknown>(null);
  const fresh = freshFor !== undefined;
  useEffect(() => {
    setProblem(null);
    if (!asked) return;
    let current = true;
    runtime.call('hardware', { refresh: fresh }).then(
      () => undefined,
      (error: unknown) => current && setProblem(error),
    );
    return () => {
      current = false;
    };
  }, [runtime, asked, fresh, freshFor]);
  return problem;
}
