// The page's link to the agent: attaches through `codex_start`, feeds every
// "codex://line" and "codex://status" event to the engine, and carries out the
// engine's effects. Lines go out one at a time, in order, and only while
// attached: the relay refuses lines from a page that isn't.

import { invoke, listen } from '../bridge';
import type { EventName } from '../contract';
import { errorMessage, isProblem } from '../problem';
import { DrawPacer } from './drawPacing';
import {
  INITIAL_STATE,
  messageWaiting,
  step,
  type ChatEvent,
  type ChatState,
  type Effect,
  type ModelChoices,
} from './engine';
import type { ChatPermissions } from './permissions';
import { textInput, type InputItem, type JsonObject } from './protocol';

export const CODEX_EVENTS = {
  line: 'codex://line',
  status: 'codex://status',
} as const satisfies Record<string, EventName>;

/** Where conversations keep their model choice (the runtime's "chats.json"). */
export interface ChatModelStore {
  load(): Promise<Record<string, string>>;
  save(threadId: string, model: string): Promise<unknown>;
}

/** Where conversations keep their permissions. */
export interface ChatPermissionSource {
  load(): Promise<Record<string, ChatPermissions>>;
  save(threadId: string, permissions: ChatPermissions): Promise<unknown>;
}

export interface ChatSession {
  getSnapshot(): ChatState;
  subscribe(onChange: () => void): () => void;
  dispatch(event: ChatEvent): void;
  /** Listens and attaches; returns the function that detaches. */
  start(): () => void;
  /** Attaches again, e.g. after the agent couldn't be started. */
  reattach(): void;
  /** Starts a new conversation with a message (a quick-ask question). */
  ask(input: InputItem[] | string): void;
  setModels(choices: ModelChoices): void;
  /**
   * The runtime's configuration generation. A change means the agent must be
   * relaunched, which happens when a client attaches; the page does that once
   * nothing of its own is under way.
   */
  noteConfigGeneration(generation: number): void;
  /** Sends the agent one request of another page's; rejects with the agent's message. */
  call(method: string, params: JsonObject): Promise<unknown>;
}

/**
 * Told of each streamed change (`newWord` when it begins a word), runs
 * `draw` once the pacing allows; changes told meanwhile are drawn by the
 * same call.
 */
export type StreamDraws = (newWord: boolean, draw: () => void) => void;

/** Runs `callback` in `ms` milliseconds; gives what cancels it. */
export type Later = (callback: () => void, ms: number) => () => void;

const later: Later = (callback, ms) => {
  const timer = setTimeout(callback, ms);
  return () => clearTimeout(timer);
};

const pageHidden = () => typeof document !== 'undefined' && document.visibilityState === 'hidden';

/**
 * Stream draws when `pacer` says they are due. A due draw runs in a timer
 * of its own, after the rest of the events that came with its change, and
 * so before the next frame is painted; a hidden page draws at its first
 * frame once it shows again.
 */
export function pacedDraws(
  pacer: DrawPacer = new DrawPacer(),
  now: () => number = () => performance.now(),
  after: Later = later,
): StreamDraws {
  let cancel: (() => void) | null = null;
  let draw = () => {};
  let waitingToShow = false;
  const run = () => {
    cancel = null;
    pacer.drew(now());
    if (!pageHidden() || typeof requestAnimationFrame !== 'function') return draw();
    if (waitingToShow) return;
    waitingToShow = true;
    requestAnimationFrame(() => {
      waitingToShow = false;
      draw();
    });
  };
  return (newWord, callback) => {
    draw = callback;
    const due = pacer.changed(now(), newWord);
    if (due === null) return;
    cancel?.();
    cancel = after(run, Math.max(0, due - now()));
  };
}

export function createChatSession(
  models?: ChatModelStore,
  streamDraws: StreamDraws = pacedDraws(),
  permissions?: ChatPermissionSource,
): ChatSession {
  let state = INITIAL_STATE;
  const subscribers = new Set<() => void>();
  // A fast model sends hundreds of text pieces a second: they go into the
  // state as they come, and the page is told when their draw is due.
  let unseen = false;
  const outbox: Effect[] = [];
  let attached = false;
  let sending = false;
  let running = false;
  let attachCount = 0;
  let generation: number | null = null;
  let reattachWanted = false;
  const calls = new Map<string, { resolve(result: unknown): void; reject(error: Error): void }>();
  let nextCall = 0;

  const busy = () =>
    state.draft.turn !== null || Object.values(state.conversations).some((c) => c.running) || messageWaiting(state);

  const notify = () => {
    unseen = false;
    for (const onChange of [...subscribers]) onChange();
  };

  const notifyStreamed = (newWord: boolean) => {
    unseen = true;
    streamDraws(newWord, () => {
      if (unseen) notify();
    });
  };

  const dispatch = (event: ChatEvent) => {
    const result = step(state, event);
    const changed = result.state !== state;
    state = result.state;
    for (const effect of result.effects) {
      if (effect.kind === 'saveModel') void models?.save(effect.threadId, effect.model).catch(() => {});
      else if (effect.kind === 'savePermissions')
        void permissions?.save(effect.threadId, effect.permissions).catch(() => {});
      else if (effect.kind === 'called') settleCall(effect.key, effect.result, effect.error);
      else outbox.push(effect);
    }
    if (changed) {
      if (result.streamed) notifyStreamed(result.newWord);
      else notify();
    }
    void flush();
    reattachWhenIdle();
  };

  function settleCall(key: string, result: unknown, error: string | null): void {
    const waiting = calls.get(key);
    calls.delete(key);
    if (error === null) waiting?.resolve(result);
    else waiting?.reject(new Error(error));
  }

  async function flush(): Promise<void> {
    if (sending) return;
    sending = true;
    try {
      while (attached && outbox.length > 0) {
        const effect = outbox.shift()!;
        if (effect.kind !== 'send') continue;
        try {
          const { line, permissions: own } = effect;
          await invoke('codex_send', own ? { line, permissions: own } : { line });
        } catch (failure) {
          dispatch({ type: 'sendFailed', effect, message: errorMessage(failure) });
        }
      }
    } finally {
      sending = false;
    }
  }

  const attach = () => {
    attached = false;
    reattachWanted = false;
    const attempt = ++attachCount;
    dispatch({ type: 'attaching' });
    invoke('codex_start').then(
      () => {
        if (attempt !== attachCount || !running) return;
        attached = true;
        dispatch({ type: 'attached' });
      },
      (failure) => {
        if (attempt !== attachCount || !running) return;
        const problem = isProblem(failure) ? { problem: failure } : {};
        dispatch({ type: 'attachFailed', message: errorMessage(failure), ...problem });
      },
    );
  };

  function reattachWhenIdle(): void {
    if (reattachWanted && attached && running && !busy()) attach();
  }

  return {
    getSnapshot: () => state,
    subscribe(onChange) {
      subscribers.add(onChange);
      return () => subscribers.delete(onChange);
    },
    dispatch,
    start() {
      running = true;
      // Listen before attaching, so that nothing the agent says in between is missed.
      const stopLines = listen(CODEX_EVENTS.line, (text) => dispatch({ type: 'line', text }));
      const stopStatus = listen(CODEX_EVENTS.status, (payload) => dispatch({ type: 'status', payload }));
      attach();
      models?.load().then(
        (map) => running && dispatch({ type: 'chatModels', models: map }),
        () => {},
      );
      permissions?.load().then(
        (map) => running && dispatch({ type: 'chatPermissions', permissions: map }),
        () => {},
      );
      return () => {
        running = false;
        attached = false;
        attachCount += 1;
        stopLines();
        stopStatus();
        void invoke('codex_stop').catch(() => {});
      };
    },
    reattach: () => {
      if (running) attach();
    },
    call(method, params) {
      const key = `call:${++nextCall}`;
      return new Promise((resolve, reject) => {
        calls.set(key, { resolve, reject });
        dispatch({ type: 'call', key, method, params });
      });
    },
    ask(input) {
      dispatch({ type: 'newConversation' });
      dispatch({ type: 'submit', input: typeof input === 'string' ? [textInput(input)] : input });
    },
    setModels(choices) {
      dispatch({ type: 'models', choices });
    },
    noteConfigGeneration(next) {
      if (generation !== null && next !== generation) reattachWanted = true;
      generation = next;
      reattachWhenIdle();
    },
  };
}
