// The runtime's command and event channel: `runtime_call` with the interface
// language (which is also how the back end learns it), and "runtime://event".

import { invokeShell, listen } from '../bridge';
import type { RuntimeMethods } from '../boundary';
import type { CallOf } from '../calls';
import { EVENTS } from '../contract';
import type { RuntimeEvent } from './records';

/** A runtime method the app has, with its parameters. */
export type RuntimeCall = CallOf<RuntimeMethods>;

export interface RuntimeClient {
  /** Resolves with the method's result; a problem rejects as a ProblemError, anything else as it came. */
  call<T = unknown>(...call: RuntimeCall): Promise<T>;
  subscribe(listener: (event: RuntimeEvent) => void): () => void;
}

export function createRuntimeClient(language: () => string): RuntimeClient {
  return {
    async call<T>(...[method, params]: RuntimeCall): Promise<T> {
      return invokeShell<T>('runtime_call', { method, params: params ?? null, lang: language() });
    },
    subscribe(listener) {
      return listen<RuntimeEvent>(EVENTS.runtime, listener);
    },
  };
}
