import { useEffect, useState } from 'react';
import { listen } from '../bridge';
import { getUpdateState } from '../commands';
import { EVENTS, type UpdateStatus } from '../contract';

/** The updater's status: every event replaces it; the first answer counts only if no event came first. */
export function useUpdateStatus(): [UpdateStatus | null, (next: UpdateStatus) => void] {
  const [status, setStatus] = useState<UpdateStatus | null>(null);
  useEffect(() => {
    let live = true;
    let evented = false;
    const stop = listen(EVENTS.updateState, (payload) => {
      evented = true;
      if (live) setStatus(payload);
    });
    getUpdateState().then(
      (first) => live && !evented && setStatus(first),
      () => undefined,
    );
    return () => {
      live = false;
      stop();
    };
  }, []);
  return [status, setStatus];
}
