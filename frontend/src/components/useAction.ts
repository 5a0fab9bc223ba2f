import { useCallback, useRef, useState } from 'react';

export interface Action {
  /** Whether the last call started still runs. */
  busy: boolean;
  /** The last call's failure, shown next to its control; null after a success. */
  error: unknown;
  /** Runs one call; resolves with its answer, or undefined when it failed. */
  run<T>(work: () => Promise<T>): Promise<T | undefined>;
}

/**
 * One control's call: busy while it runs, and the refusal kept for showing.
 * A call started again before the last one ended speaks for the control:
 * the earlier one's end neither clears busy nor shows its failure.
 */
export function useAction(): Action {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const latest = useRef(0);
  const run = useCallback(async <T>(work: () => Promise<T>): Promise<T | undefined> => {
    const call = ++latest.current;
    setBusy(true);
    setError(null);
    try {
      return await work();
    } catch (failure) {
      if (call === latest.current) setError(failure ?? 'failed');
      return undefined;
    } finally {
      if (call === latest.current) setBusy(false);
    }
  }, []);
  return { busy, error, run };
}
