// The runtime's command and event channel: `runtime_call` with the interface
// language (which is also how the back end learns it), and "runtime://event".

import { invokeShell, listen } from '../bridge';
import type { RuntimeMethods } from '../boundary';
import type { ArgsOf, CallOf, NameOf, ReplyOf, ReplyOfCall } from '../calls';
import { EVENTS } from '../contract';
import type { RuntimeEvent } from './records';

/** A runtime method the app has, with its parameters. */
export type RuntimeCall = CallOf<RuntimeMethods>;

export interface RuntimeClient {
  /** Resolves with the method's result; a problem rejects as a ProblemError, anything else as it came. */
  call<M extends NameOf<RuntimeMethods>>(...call: ArgsOf<RuntimeMethods, M>): Promise<ReplyOf<RuntimeMethods, M>>;
  /** A call a helper forwards (`...args: RuntimeCall`, or a narrower union): the reply of the entries it may name. */
  call<C extends RuntimeCall>(...call: C): Promise<ReplyOfCall<RuntimeMethods, C>>;
  subscribe(listener: (event: RuntimeEvent) => void): () => void;
}

export function createRuntimeClient(language: () => string): RuntimeClient {
  return {
    call: (...[method, params]: RuntimeCall) =>
      invokeShell('runtime_call', { method, params: params ?? null, lang: language() }) as Promise<never>,
    subscribe(listener) {
      return listen(EVENTS.runtime, listener);
    },
  };
}
