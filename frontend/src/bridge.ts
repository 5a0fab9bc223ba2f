// The page's only way to reach the back end.
//
// Inside the app the shell injects a frozen `window.zqv` before any of our
// scripts run. Without it every command fails: the page shows that it has no
// back end rather than pretending to have one. `npm run dev` and tests install
// the in-memory fake with `installBackend`.

import type { Backend, EventHandler } from './backendTypes';
import type { Commands, Events } from './boundary';
import type { ArgsOf, CallOf, NameOf, ReplyOf } from './calls';
import { fromRejection } from './problem';

export type { Backend, EventHandler } from './backendTypes';

let active: Backend | null = null;

function injectedBackend(): Backend | null {
  const candidate = typeof window === 'undefined' ? undefined : window.zqv;
  if (candidate && typeof candidate.invoke === 'function' && typeof candidate.listen === 'function') {
    return candidate;
  }
  return null;
}

const NO_BRIDGE = 'the page is not running inside the app';

// Fails every call, so code that runs without the shell reports a failure instead of showing made-up data.
const missingBackend: Backend = {
  invoke: () => Promise.reject(NO_BRIDGE),
  listen: () => () => {},
};

function backend(): Backend {
  return active ?? injectedBackend() ?? missingBackend;
}

/** Replaces the backend (tests); `null` goes back to choosing on the next call. */
export function installBackend(next: Backend | null): void {
  active = next;
}

/** False when nothing would answer a command: no shell's bridge and nothing installed. */
export function hasBackend(): boolean {
  return backend() !== missingBackend;
}

/** True when the shell's bridge answers, false for an installed stand-in or no back end at all. */
export function isNativeBridge(): boolean {
  const injected = injectedBackend();
  return injected !== null && backend() === injected;
}

/** A command the app declares, with its arguments. */
export type CommandCall = CallOf<Commands>;

/**
 * Calls a back-end command. Resolves with its reply value; rejects with the
 * error value as sent: a problem object ({code, params?, detail?}) or a text.
 */
export function invoke<M extends NameOf<Commands>>(...call: ArgsOf<Commands, M>): Promise<ReplyOf<Commands, M>> {
  const [command, args] = call;
  try {
    return backend().invoke(command, { ...args }) as Promise<ReplyOf<Commands, M>>;
  } catch (error) {
    // A bridge that throws instead of rejecting still fails as a promise.
    return Promise.reject(error);
  }
}

/** A shell command whose problem rejections arrive as ProblemErrors. */
export async function invokeShell<M extends NameOf<Commands>>(
  ...call: ArgsOf<Commands, M>
): Promise<ReplyOf<Commands, M>> {
  try {
    return await invoke(...call);
  } catch (rejection) {
    throw fromRejection(rejection);
  }
}

/**
 * Subscribes to an event of the app; the handler takes the payload the app
 * sends with it. Returns the function that unsubscribes.
 */
export function listen<E extends keyof Events>(event: E, handler: (payload: Events[E]) => void): () => void {
  // The one place the payload's type is taken on trust: the contract says what the app writes.
  const unsubscribe = backend().listen(event, handler as EventHandler);
  return typeof unsubscribe === 'function' ? unsubscribe : () => {};
}

/** Hands DOM-dropped files to the fake backend; false when the shell reports drops itself. */
export function offerDomFiles(files: readonly File[]): boolean {
  const current = backend();
  if (!current.acceptDomFiles) return false;
  current.acceptDomFiles(files);
  return true;
}
