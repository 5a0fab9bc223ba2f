// The page's only way to reach the back end.
//
// Inside the app the shell injects a frozen `window.zqv` before any of our
// scripts run; in a plain browser (or `npm run dev`) an in-memory fake answers
// instead, so the UI stays usable. Tests install their own backend with
// `installBackend`.

import { createFakeBackend } from './fakeBackend';

export type EventHandler = (payload: unknown) => void;

export interface Backend {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: EventHandler): () => void;
  /** Only the fake has this: files dropped through the DOM stand in for the shell's drop report. */
  acceptDomFiles?(files: readonly File[]): void;
}

declare global {
  interface Window {
    zqv?: Backend;
  }
}

let active: Backend | null = null;

function injectedBackend(): Backend | null {
  const candidate = typeof window === 'undefined' ? undefined : window.zqv;
  if (candidate && typeof candidate.invoke === 'function' && typeof candidate.listen === 'function') {
    return candidate;
  }
  return null;
}

function backend(): Backend {
  active ??= injectedBackend() ?? createFakeBackend();
  return active;
}

/** Replaces the backend (tests); `null` goes back to choosing on the next call. */
export function installBackend(next: Backend | null): void {
  active = next;
}

/** True when the shell's bridge answers, false for the in-memory fake. */
export function isNativeBridge(): boolean {
  const injected = injectedBackend();
  return injected !== null && backend() === injected;
}

/**
 * Calls a back-end command. Resolves with its reply value; rejects with the
 * error value as sent: a problem object ({code, params?, detail?}) or a text.
 */
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return backend().invoke(command, args) as Promise<T>;
  } catch (error) {
    // A bridge that throws instead of rejecting still fails as a promise.
    return Promise.reject(error);
  }
}

/** Subscribes to a back-end event; returns the function that unsubscribes. */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): () => void {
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
