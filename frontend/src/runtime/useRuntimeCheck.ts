import { useEffect, useState } from 'react';
import type { RuntimeClient } from './client';

/**
 * Why the runtime couldn't size the models, once asked: the runtime check's
 * refusal (a missing llama.cpp program, say), or null when it passed.
 */
export function useRuntimeCheck(runtime: RuntimeClient, asked: boolean): unknown {
  const [problem, setProblem] = useState<unknown>(null);
  useEffect(() => {
    setProblem(null);
    if (!asked) return;
    let current = true;
    runtime.call('hardware', { refresh: false }).then(
      () => undefined,
      (error: unknown) => current && setProblem(error),
    );
    return () => {
      current = false;
    };
  }, [runtime, asked]);
  return problem;
}
