import { useSyncExternalStore } from 'react';
import type { StatusState, StatusStore } from './statusStore';

/** The store's current state; re-renders on every change. */
export function useStatus(store: StatusStore): StatusState {
  return useSyncExternalStore(store.subscribe, store.getSnapshot);
}
