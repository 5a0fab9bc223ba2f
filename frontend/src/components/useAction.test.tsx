import { act, renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { useAction } from './useAction';

/** A call that ends when the test says so. */
function pending<T>() {
  let settle!: { resolve(value: T): void; reject(reason: unknown): void };
  const promise = new Promise<T>((resolve, reject) => (settle = { resolve, reject }));
  return { promise, ...settle };
}

describe('useAction', () => {
  it('keeps a failure for showing until the next call, and answers undefined for it', async () => {
    const { result } = renderHook(() => useAction());
    let answer: unknown = 'unset';
    await act(async () => {
      answer = await result.current.run(() => Promise.reject({ code: 'declined' }));
    });
    expect(answer).toBeUndefined();
    expect(result.current.error).toEqual({ code: 'declined' });
    expect(result.current.busy).toBe(false);

    const next = pending<number>();
    let running!: Promise<number | undefined>;
    act(() => {
      running = result.current.run(() => next.promise);
    });
    expect(result.current).toMatchObject({ busy: true, error: null });
    await act(async () => next.resolve(7));
    expect(await running).toBe(7);
    expect(result.current).toMatchObject({ busy: false, error: null });
  });

  it('speaks for the last call started: an earlier one ending neither clears busy nor shows its failure', async () => {
    const { result } = renderHook(() => useAction());
    const first = pending<string>();
    const second = pending<string>();
    act(() => {
      void result.current.run(() => first.promise);
      void result.current.run(() => second.promise);
    });
    await act(async () => first.reject('the earlier call failed'));
    expect(result.current).toMatchObject({ busy: true, error: null });
    await act(async () => second.resolve('done'));
    expect(result.current).toMatchObject({ busy: false, error: null });
  });
});
