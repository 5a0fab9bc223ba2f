// An in-memory stand-in for the desktop back end, for `npm run dev` and tests
// (a production build carries none of it). It answers this page's commands the
// way the app does, closely enough to exercise the UI.

import type { Backend, EventHandler } from './backendTypes';
import type { Commands } from './boundary';
import { createFakeRelay } from './chat/fakeRelay';
import { createFakeMail, type FakeMailOptions } from './mail/fakeMail';
import { createFakeRuntime, type FakeRuntimeOptions } from './runtime/fakeRuntime';
import {
  DEFAULT_APP_PREFS,
  DROPPED_FILE_MAX_BYTES,
  EVENTS,
  QUICK_ASK_MAX_CHARS,
  type AppPrefs,
  type BuildInfo,
  type Problem,
  type UpdateStatus,
} from './contract';
import { fakeAnswers, handlerOf, joinAnswers, type Answers, type Emit } from './contractAnswers';

export interface FakeBackend extends Backend {
  /** Delivers an event to this page's listeners, as the shell would. */
  emit: Emit;
  /** The commands called so far, oldest first. */
  readonly calls: ReadonlyArray<{ command: string; args: Record<string, unknown> }>;
  /** Marks paths as dropped, with their contents (a new drop replaces the last). */
  drop(files: Record<string, Uint8Array>): void;
  acceptDomFiles(files: readonly File[]): void;
}

export interface FakeOptions {
  prefs?: Partial<AppPrefs>;
  loginItem?: boolean;
  buildInfo?: BuildInfo;
  /** Pause between the fake agent's lines (ms); tests make it 0. */
  codexDelayMs?: number;
  /** The runtime manager's starting state and answers. */
  runtime?: FakeRuntimeOptions;
  /** The updater's status; by default a build without an updater. */
  update?: UpdateStatus;
  /** The mail accounts, messages and calendars `mail_call` answers with. */
  mail?: FakeMailOptions;
}

export const FAKE_UPDATE: UpdateStatus = {
  configured: false,
  phase: 'idle',
  checking: false,
  current: '0.1.0',
  version: null,
  notes: null,
  date: null,
  size: null,
  progress: null,
  mandatory: false,
  error: null,
  outcome: null,
  details: {
    sha256: null,
    cacheDir: '/data/updates',
    feed: null,
    rollout: null,
    bucket: 12,
    lastChecked: null,
    lastError: null,
  },
};

const FAKE_BUILD: BuildInfo = {
  version: '0.1.0',
  gitSha: '000000000000',
  describe: 'dev',
  builtAt: null,
  brand: 'vemra',
  variant: 'std',
  channel: 'stable',
  feed: null,
  summary: 'Quorlin 0.1.0 (dev) vemra/std/stable',
};

type Source = Uint8Array | File;

// By shape rather than instanceof: byte arrays may come from another realm (tests, frames).
const isBytes = (source: Source): source is Uint8Array => ArrayBuffer.isView(source);

export function createFakeBackend(options: FakeOptions = {}): FakeBackend {
  let prefs: AppPrefs = { ...DEFAULT_APP_PREFS, installId: 'f'.repeat(48), ...options.prefs };
  let loginItem = options.loginItem ?? false;
  let update: UpdateStatus = options.update ?? FAKE_UPDATE;
  let dropped = new Map<string, Source>();
  const listeners = new Map<string, Set<EventHandler>>();
  const calls: Array<{ command: string; args: Record<string, unknown> }> = [];

  const emit: Emit = (event, payload) => {
    for (const handler of [...(listeners.get(event) ?? [])]) handler(payload);
  };

  const own = fakeAnswers<Commands>()({
    app_prefs_get: () => ({ ...prefs }),
    app_prefs_set: ({ next }) => {
      const record = readPrefs(next);
      if (record.quickAskEnabled) {
        const problem = acceleratorProblem(record.quickAskShortcut);
        if (problem) throw problem;
      }
      prefs = record;
      return { ...prefs };
    },
    login_item_get: () => loginItem,
    login_item_set: ({ on }) => {
      if (typeof on !== 'boolean') throw 'argument on must be a boolean';
      loginItem = on;
      return null;
    },
    reveal_path: () => null,
    quit_app: () => null,
    quick_ask_close: () => null,
    quick_ask_submit: ({ text }) => {
      if (typeof text !== 'string') throw 'argument text must be a text';
      const question = text.trim();
      if (question === '') return null;
      if ([...question].length > QUICK_ASK_MAX_CHARS) throw `quick ask is limited to ${QUICK_ASK_MAX_CHARS} characters`;
      queueMicrotask(() => emit(EVENTS.quickAsk, question));
      return null;
    },
    app_build_info: () => ({ ...(options.buildInfo ?? FAKE_BUILD) }),
    update_state: () => update,
    update_check: () => update,
    update_download: () => null,
    update_cancel: () => null,
    update_discard: () => update,
    update_install: () => {
      throw { code: 'updateNotReady', detail: 'no update is ready' } satisfies Problem;
    },
    update_acknowledge: () => {
      update = { ...update, outcome: null };
      emit(EVENTS.updateState, update);
      return update;
    },
    take_dropped_file: async ({ path }) => {
      if (typeof path !== 'string') throw 'argument path must be a text';
      const source = dropped.get(path);
      // Every take uses the path up, whatever its outcome.
      dropped.delete(path);
      if (source === undefined) throw 'notDropped';
      const size = isBytes(source) ? source.byteLength : source.size;
      if (size > DROPPED_FILE_MAX_BYTES) throw 'tooLarge';
      if (isBytes(source)) return source.slice().buffer;
      try {
        return await source.arrayBuffer();
      } catch {
        throw 'unreadable';
      }
    },
  });
  const handlers: Answers<Commands> = joinAnswers(
    own,
    createFakeRelay(emit, options.codexDelayMs ?? 40),
    createFakeRuntime(emit, options.runtime),
    createFakeMail(options.mail),
  );

  const replaceDrop = (entries: Array<[string, Source]>) => {
    dropped = new Map(entries);
    queueMicrotask(() => emit(EVENTS.drop, { paths: [...dropped.keys()] }));
  };

  return {
    calls,
    emit,
    async invoke(command, args) {
      calls.push({ command, args });
      const handler = handlerOf(handlers, command);
      if (!handler) throw `unknown command ${command}`;
      return handler(args ?? {});
    },
    listen(event, handler) {
      const set = listeners.get(event) ?? new Set<EventHandler>();
      listeners.set(event, set);
      set.add(handler);
      return () => set.delete(handler);
    },
    drop(files) {
      replaceDrop(Object.entries(files));
    },
    acceptDomFiles(files) {
      replaceDrop(files.map((file) => [file.name, file]));
    },
  };
}

const PREF_TYPES: Record<keyof AppPrefs, 'boolean' | 'string'> = {
  keepRunning: 'boolean',
  quickAskEnabled: 'boolean',
  quickAskShortcut: 'string',
  autoUpdate: 'boolean',
  loginOffered: 'boolean',
  installId: 'string',
};

/** Reads a preferences argument: missing fields take defaults, a wrong type refuses the whole. */
function readPrefs(value: unknown): AppPrefs {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) {
    throw 'argument next must be an object';
  }
  const source = value as Record<string, unknown>;
  const record: Record<string, unknown> = { ...DEFAULT_APP_PREFS };
  for (const [key, type] of Object.entries(PREF_TYPES)) {
    if (!(key in source)) continue;
    if (typeof source[key] !== type) throw `argument next: ${key} must be a ${type}`;
    record[key] = source[key];
  }
  return record as unknown as AppPrefs;
}

const MODIFIERS = new Set([
  'commandorcontrol',
  'cmdorctrl',
  'control',
  'ctrl',
  'command',
  'cmd',
  'shift',
  'alt',
  'option',
  'super',
  'meta',
]);
const NAMED_KEYS = new Set([
  'space',
  'enter',
  'return',
  'tab',
  'backspace',
  'delete',
  'insert',
  'home',
  'end',
  'pageup',
  'pagedown',
  'up',
  'down',
  'left',
  'right',
  'escape',
  'esc',
  'plus',
]);

/** A rough accelerator check, enough to show the UI's failure path in a browser. */
function acceleratorProblem(text: string): string | null {
  const parts = text.split('+');
  const key = parts.pop() ?? '';
  if (parts.some((part) => !MODIFIERS.has(part.toLowerCase()))) return `"${text}" has an unknown modifier`;
  const lower = key.toLowerCase();
  const known = /^[a-z0-9]$/.test(lower) || /^f([1-9]|1[0-9]|2[0-4])$/.test(lower) || NAMED_KEYS.has(lower);
  return known ? null : `"${text}" doesn't end in a key`;
}
