// A back end for a page that calls one surface (`gateway_call`,
// `schedule_call`): it answers from answers held to the contract, sends
// events as the shell does, and keeps every call the page made.

import type { Backend, EventHandler } from '../backendTypes';
import { handlerOf, type Answers, type Emit } from '../contractAnswers';

export function surfaceBackend<Table>(command: string, answers: Answers<Table>) {
  const calls: Array<{ method: string; params: Record<string, unknown> }> = [];
  const listeners = new Map<string, Set<EventHandler>>();
  const emit: Emit = (event, payload) => listeners.get(event)?.forEach((handler) => handler(payload));
  const backend: Backend = {
    listen(event, handler) {
      const set = listeners.get(event) ?? new Set<EventHandler>();
      listeners.set(event, set.add(handler));
      return () => set.delete(handler);
    },
    async invoke(name, args) {
      if (name !== command) throw new Error(`unexpected ${name}`);
      const method = String(args.method);
      const params = (args.params ?? {}) as Record<string, unknown>;
      calls.push({ method, params });
      const answer = handlerOf(answers, method);
      if (!answer) throw new Error(`unexpected ${command} '${method}'`);
      return answer(params);
    },
  };
  return { calls, emit, backend };
}
