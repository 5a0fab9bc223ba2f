import { useCallback, useState } from 'react';

export interface Action {
  busy: boolean;
  /** The last call's failure, shown next to its control; null after a success. */
  error: unknown;
  /** Runs one call; resolves with its answer, or undefined when it failed. */
  run<T>(work: () => Promise<T>): Promise<T | undefined>;
}

/** One control's call: busy while it runs, and the refusal kept for showing. */
export function useAction(): Action {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const run = useCallback(async <T>(work: () => Promise<T>): Promise<T | undefined> => {
    setBusy(true);
    setError(null);
    try {
      return await work();
    } catch (failure) {
      setError(failure ?? 'failed');
      return undefined;
    } finally {
      setBusy(false);
    }
  }, []);
  return { busy, error, run };
}
