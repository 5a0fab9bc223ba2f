import { describe, expect, it, vi } from 'vitest';
import { installBackend } from '../bridge';
import { EVENTS } from '../contract';
import { createFakeBackend } from '../fakeBackend';
import { ProblemError } from '../problem';
import { createRuntimeClient, type RuntimeClient } from './client';
import { defaultStatus } from './fakeRuntime';
import type { RuntimeEvent, RuntimeStatus } from './records';
import { createStatusStore, startStatusFeed } from './statusStore';

const status = (kind: 'ready' | 'stopped', generation = 1): RuntimeStatus =>
  defaultStatus({ phase: { kind }, active: null, configGeneration: generation });

/** A client whose "status" answer the test releases by hand. */
function manualClient() {
  let emit: (event: RuntimeEvent) => void = () => {};
  let settle!: { resolve(value: RuntimeStatus): void; reject(error: unknown): void };
  const client: RuntimeClient = {
    call: () => new Promise((resolve, reject) => (settle = { resolve, reject })) as never,
    subscribe(listener) {
      emit = listener;
      return () => (emit = () => {});
    },
  };
  return { client, emit: (event: RuntimeEvent) => emit(event), settle: () => settle };
}

describe('status feed', () => {
  it('lets a status event that came first win over the late "status" answer', async () => {
    const { client, emit, settle } = manualClient();
    const store = createStatusStore();
    startStatusFeed(store, client);

    emit({ type: 'status', ...status('ready', 7) });
    settle().resolve(status('stopped', 6));
    await Promise.resolve();

    expect(store.getSnapshot().status).toEqual(status('ready', 7));
    expect(store.getSnapshot().status).not.toHaveProperty('type');
  });

  it('takes the answer when no event came, and a failure as unreachable until the next status event', async () => {
    const ok = manualClient();
    const store = createStatusStore();
    startStatusFeed(store, ok.client);
    ok.settle().resolve(status('ready'));
    await Promise.resolve();
    expect(store.getSnapshot().status?.phase.kind).toBe('ready');

    const failing = manualClient();
    const other = createStatusStore();
    startStatusFeed(other, failing.client);
    failing.settle().reject(new ProblemError({ code: 'internal', detail: 'no manager' }));
    await Promise.resolve();
    await Promise.resolve();
    expect(other.getSnapshot().unreachable).toBe('internal: no manager');

    failing.emit({ type: 'status', ...status('stopped') });
    expect(other.getSnapshot()).toMatchObject({ unreachable: null, status: { phase: { kind: 'stopped' } } });
  });

  it('keeps download and queue from their own events and ignores usage', () => {
    const { client, emit } = manualClient();
    const store = createStatusStore();
    startStatusFeed(store, client);
    const download = {
      modelId: 'm',
      component: 'model' as const,
      file: 'model.gguf',
      state: 'running' as const,
      progress: { done: 512, total: 1024, phase: 'downloading' as const, rate: 0 },
      error: null,
    };
    emit({ type: 'download', ...download });
    emit({ type: 'queue', waiting: ['thread-1'], reading: [] });
    const before = store.getSnapshot();
    emit({ type: 'usage' });

    expect(store.getSnapshot()).toBe(before);
    expect(before.download).toEqual(download);
    expect(before.queue).toEqual(['thread-1']);
  });

  it('stops listening when stopped', () => {
    const { client, emit } = manualClient();
    const store = createStatusStore();
    const stop = startStatusFeed(store, client);
    stop();
    emit({ type: 'queue', waiting: ['x'], reading: [] });
    expect(store.getSnapshot().queue).toEqual([]);
  });
});

describe('runtime client', () => {
  it('sends the method with null params and the current language', async () => {
    const invoke = vi.fn(async () => ({ ok: true }));
    installBackend({ invoke, listen: () => () => {} });
    let lang = 'ja';
    const client = createRuntimeClient(() => lang);

    await client.call('status');
    lang = 'ko';
    await client.call('testModel', { id: 'x' });

    expect(invoke).toHaveBeenNthCalledWith(1, 'runtime_call', { method: 'status', params: null, lang: 'ja' });
    expect(invoke).toHaveBeenNthCalledWith(2, 'runtime_call', { method: 'testModel', params: { id: 'x' }, lang: 'ko' });
  });

  it('raises problems as ProblemError and anything else as it came', async () => {
    const problem = { code: 'modelUnknown', params: { model: 'x' } };
    installBackend({
      invoke: (_cmd, args) => Promise.reject(args.method === 'start' ? problem : 'bridge closed'),
      listen: () => () => {},
    });
    const client = createRuntimeClient(() => 'en');
    const error = await client.call('start').catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ProblemError);
    expect((error as ProblemError).problem).toBe(problem);
    expect((error as ProblemError).message).toBe('modelUnknown');
    await expect(client.call('status')).rejects.toBe('bridge closed');
  });

  it('hands runtime events to subscribers', () => {
    const fake = createFakeBackend();
    installBackend(fake);
    const seen: RuntimeEvent[] = [];
    createRuntimeClient(() => 'en').subscribe((event) => seen.push(event));
    fake.emit(EVENTS.runtime, { type: 'usage' });
    expect(seen).toEqual([{ type: 'usage' }]);
  });
});
