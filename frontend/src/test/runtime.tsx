import { act } from '@testing-library/react';
import type { ReactElement } from 'react';
import { EVENTS } from '../contract';
import { createRuntimeClient, type RuntimeClient } from '../runtime/client';
import { defaultStatus } from '../runtime/fakeRuntime';
import type { DownloadStatus, RuntimeStatus } from '../runtime/records';
import { createStatusStore, startStatusFeed, type StatusStore } from '../runtime/statusStore';
import { renderWithFake } from './render';

export interface RuntimeProps {
  runtime: RuntimeClient;
  store: StatusStore;
}

/** Renders a runtime screen against the fake back end, with the status feed running. */
export function renderRuntime(
  ui: (props: RuntimeProps) => ReactElement,
  options: Parameters<typeof renderWithFake>[1] = {},
) {
  const store = createStatusStore();
  const runtime = createRuntimeClient(() => 'en');
  const view = renderWithFake(ui({ runtime, store }), options);
  startStatusFeed(store, runtime);
  const publish = (change: Partial<RuntimeStatus>) =>
    act(() => view.fake.emit(EVENTS.runtime, { type: 'status', ...defaultStatus(change) }));
  const downloadEvent = (download: DownloadStatus) =>
    act(() => view.fake.emit(EVENTS.runtime, { type: 'download', ...download }));
  const runtimeCalls = (method: string) =>
    view.fake.calls.filter((c) => c.command === 'runtime_call' && c.args.method === method).map((c) => c.args.params);
  return { ...view, store, runtime, publish, downloadEvent, runtimeCalls };
}
