// The runtime's command and event channel: `runtime_call` with the interface
// language (which is also how the back end learns it), and "runtime://event".

import { invoke, listen } from '../bridge';
import { EVENTS } from '../contract';
import { fromRejection } from '../problem';
import type { RuntimeEvent } from './records';

export interface RuntimeClient {
  /** Resolves with the method's result; a problem rejects as a ProblemError, anything else as it came. */
  call<T = unknown>(method: string, params?: unknown): Promise<T>;
  subscribe(listener: (event: RuntimeEvent) => void): () => void;
}

/** A shell command whose problem rejections arrive as ProblemErrors. */
export async function invokeShell<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return await invoke<T>(command, args);
  } catch (rejection) {
    throw fromRejection(rejection);
  }
}

export function createRuntimeClient(language: () => string): RuntimeClient {
  return {
    async call<T>(method: string, params?: unknown): Promise<T> {
      return invokeShell<T>('runtime_call', { method, params: params ?? null, lang: language() });
    },
    subscribe(listener) {
      return listen<RuntimeEvent>(EVENTS.runtime, listener);
    },
  };
}
