// One store per window holding what the runtime last reported, filled by the
// status feed: events as they come, plus one "status" call at start whose late
// answer never overwrites what an event already said.

import { errorMessage } from '../problem';
import type { RuntimeClient } from './client';
import type { DownloadStatus, PromptReading, RuntimeEvent, RuntimeStatus } from './records';

export interface StatusState {
  status: RuntimeStatus | null;
  download: DownloadStatus | null;
  unreachable: string | null;
  /** Conversations waiting for a free model slot. */
  queue: readonly string[];
  /** Conversations whose request the local model is reading. */
  reading: readonly PromptReading[];
}

export const EMPTY_STATUS: StatusState = Object.freeze({
  status: null,
  download: null,
  unreachable: null,
  queue: [],
  reading: [],
});

/** How far the local model has read a conversation's request, or null when it isn't reading it. */
export function readingOf(state: StatusState, threadId: string | null): PromptReading | null {
  return (threadId !== null && state.reading.find((r) => r.conversation === threadId)) || null;
}

/** Whole percent of a reading, never 100 while some is left. */
export function readingPercent(reading: PromptReading): number {
  return reading.total > 0 ? Math.min(99, Math.floor((reading.done * 100) / reading.total)) : 0;
}

export interface StatusStore {
  getSnapshot(): StatusState;
  subscribe(onChange: () => void): () => void;
  update(change: (state: StatusState) => StatusState): void;
}

export function createStatusStore(initial: StatusState = EMPTY_STATUS): StatusStore {
  let state = initial;
  const subscribers = new Set<() => void>();
  return {
    getSnapshot: () => state,
    subscribe(onChange) {
      subscribers.add(onChange);
      return () => subscribers.delete(onChange);
    },
    update(change) {
      const next = change(state);
      if (next === state) return;
      state = next;
      for (const onChange of [...subscribers]) onChange();
    },
  };
}

/** Starts filling the store; returns the function that stops listening. */
export function startStatusFeed(store: StatusStore, client: RuntimeClient): () => void {
  let statusFromEvent = false;
  let downloadFromEvent = false;

  const unsubscribe = client.subscribe((event: RuntimeEvent) => {
    switch (event.type) {
      case 'status': {
        const { type: _status, ...status } = event;
        statusFromEvent = downloadFromEvent = true;
        store.update((s) => ({ ...s, status, download: status.download, unreachable: null }));
        break;
      }
      case 'queue':
        store.update((s) => ({ ...s, queue: event.waiting, reading: event.reading }));
        break;
      case 'usage':
        break;
      case 'download': {
        const { type: _download, ...download } = event;
        downloadFromEvent = true;
        store.update((s) => ({ ...s, download }));
      }
    }
  });

  let stopped = false;
  client.call('status').then(
    (status) => {
      if (stopped) return;
      store.update((s) => ({
        ...s,
        status: statusFromEvent ? s.status : status,
        download: downloadFromEvent ? s.download : (status.download ?? null),
      }));
    },
    (error) => {
      if (!stopped) store.update((s) => ({ ...s, unreachable: errorMessage(error) }));
    },
  );

  return () => {
    stopped = true;
    unsubscribe();
  };
}
