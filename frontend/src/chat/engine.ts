// The conversation page's protocol handling, without any I/O: each event (a
// line from the app-server, a status from the relay, something the person did)
// gives the next state and the effects to carry out (lines to send, a model
// choice to save). The session performs the effects; the components only read
// the state.

import type { ProcessStatus } from '../boundary';
import type { Problem } from '../contract';
import { serverUnreachable, type ModelCondition } from '../runtime/turnFailure';
import { readApproval, type Approval, type Choice } from './approvals';
import { typedPreview } from './attachments';
import { beginsWord } from './drawPacing';
import { answeredSinceAsked, mergeItem, readItem, readTurns, userContent, type ChatItem } from './items';
import { INITIAL_DEFAULTS, sameTools, turnPolicy, type ChatPermissions } from './permissions';
import {
  idKey,
  isObject,
  parseLine,
  requestLine,
  resultLine,
  type InputItem,
  type JsonObject,
  type RpcId,
} from './protocol';

/** The text of the relay's exit status when the agent was replaced for new settings. */
export const RESTARTED_FOR_SETTINGS = 'restarted for new settings';

export type LinkState =
  | { kind: 'idle' }
  | { kind: 'starting' }
  | { kind: 'running'; pid: number | null }
  | { kind: 'exited'; code: number | null; stderrTail: string }
  /** `codex_start` failed; nothing reaches the agent until it succeeds. A missing agent comes as a problem. */
  | { kind: 'unavailable'; message: string; problem?: Problem };

/** A conversation model the runtime offers. */
export interface ModelOption extends ModelCondition {
  id: string;
  /** The name shown; empty for the local model the person hasn't named and that isn't known yet. */
  name: string;
  /** The name the agent knows the model by. */
  slug: string;
  vision: boolean;
}

export interface ModelChoices {
  options: readonly ModelOption[];
  /** The runtime's default model id, which a conversation without a choice uses. */
  defaultId: string | null;
}

export interface ThreadSummary {
  id: string;
  name: string | null;
  preview: string;
}

export type UserItem = Extract<ChatItem, { kind: 'user' }>;

/** A message waiting for its conversation to be started or resumed. */
export interface TurnRequest {
  input: InputItem[];
  /** The served model name for this turn; null leaves the agent's default. */
  model: string | null;
  echo: UserItem;
  /** Sent again after the agent said it no longer held the thread. */
  reopened?: true;
}

export interface Conversation {
  threadId: string;
  items: ChatItem[];
  /** The turn under way, once the app-server has named it. */
  turnId: string | null;
  running: boolean;
  stopping: boolean;
  /** Opened on the app-server the page is attached to; false after a restart or a new attach. */
  subscribed: boolean;
  loading: boolean;
  /** The app-server's last "will retry" error while the turn goes on. */
  retrying: string | null;
  /** A failure was already shown for the running turn. */
  failureShown: boolean;
  /** The folder the agent works in, once the app-server has named it. */
  cwd: string | null;
  /** The permissions whose tool configuration the app-server opened it with. */
  openedWith: ChatPermissions | null;
  /**
   * The running turn's message came back from the agent: it asks the model
   * now, and no longer waits for the tool servers still starting.
   */
  turnBegun: boolean;
}

/**
 * How a tool server's start for a conversation stands, as the agent last
 * said; `late`: a turn went on while it was still starting.
 */
export type ToolStart = 'starting' | 'ready' | 'failed' | 'late';

/** The conversation the next message starts. */
export interface Draft {
  turn: TurnRequest | null;
  error: string | null;
  /** The model chosen before the conversation exists. */
  model: string | null;
  /** The permissions chosen before the conversation exists; null: the defaults. */
  permissions: ChatPermissions | null;
}

type Pending =
  /** `openedWith`: the permissions whose tool configuration the thread is started with. */
  | { method: 'thread/start'; turn: TurnRequest | null; openedWith: ChatPermissions }
  | { method: 'thread/resume'; threadId: string; turn: TurnRequest | null }
  | { method: 'thread/turns/list'; threadId: string }
  /** Let go of before it is opened again for a turn (a loaded thread keeps the configuration it was opened with). */
  | { method: 'thread/unsubscribe'; threadId: string; turn: TurnRequest }
  | { method: 'thread/list' }
  /** The name of a conversation the list learnt of by its question. */
  | { method: 'thread/read'; threadId: string }
  | { method: 'turn/start'; threadId: string; turn: TurnRequest }
  | { method: 'turn/interrupt'; threadId: string }
  /** A request another page made through the session; its answer goes back to it. */
  | { method: 'call'; key: string };

export interface ChatState {
  link: LinkState;
  /** The id of the page's next request. */
  nextId: number;
  /** Numbers the items the page adds itself (message echoes, notes). */
  nextLocal: number;
  pending: Readonly<Record<string, Pending>>;
  threads: readonly ThreadSummary[];
  threadsLoaded: boolean;
  conversations: Readonly<Record<string, Conversation>>;
  /** The conversation shown; null shows the draft of a new one. */
  active: string | null;
  draft: Draft;
  approvals: readonly Approval[];
  models: ModelChoices;
  /** The model chosen for each conversation (a runtime model id). */
  chatModels: Readonly<Record<string, string>>;
  /** The permissions of the conversations that have their own. */
  permissions: Readonly<Record<string, ChatPermissions>>;
  /** What a conversation without its own may do. */
  defaultPermissions: ChatPermissions;
  /** A failure that belongs to no conversation. */
  notice: string | null;
  /** The models whose server a turn couldn't reach, until one of their turns goes through. */
  unreachable: readonly string[];
  /** The models whose server a turn of this session reached, until one couldn't. */
  reached: readonly string[];
  /**
   * The tool servers' starts of each conversation since it was last opened,
   * by name; also those of a conversation being started, whose lines may
   * come before the page learns of it.
   */
  toolStarts: Readonly<Record<string, Readonly<Record<string, ToolStart>>>>;
}

const EMPTY_DRAFT: Draft = Object.freeze({ turn: null, error: null, model: null, permissions: null });

export const INITIAL_STATE: ChatState = Object.freeze<ChatState>({
  link: { kind: 'idle' },
  nextId: 1,
  nextLocal: 1,
  pending: {},
  threads: [],
  threadsLoaded: false,
  conversations: {},
  active: null,
  draft: EMPTY_DRAFT,
  approvals: [],
  models: { options: [], defaultId: null },
  chatModels: {},
  permissions: {},
  defaultPermissions: INITIAL_DEFAULTS,
  notice: null,
  unreachable: [],
  reached: [],
  toolStarts: {},
});

export type Effect =
  /**
   * A line for `codex_send`: a request of ours (`id`) or the answer to an
   * approval (`answers`); with the `permissions` of the new conversation it
   * starts, when it has its own.
   */
  | { kind: 'send'; line: string; id: RpcId | null; answers: string | null; permissions?: ChatPermissions }
  | { kind: 'saveModel'; threadId: string; model: string }
  /** Permissions chosen for a new conversation, stored once it exists. */
  | { kind: 'savePermissions'; threadId: string; permissions: ChatPermissions }
  /** The answer to a `call` event: its result, or the failure's text. */
  | { kind: 'called'; key: string; result: unknown; error: string | null };

export type ChatEvent =
  | { type: 'line'; text: string }
  | { type: 'status'; payload: ProcessStatus }
  | { type: 'attaching' }
  | { type: 'attached' }
  | { type: 'attachFailed'; message: string; problem?: Problem }
  | { type: 'sendFailed'; effect: Effect; message: string }
  | { type: 'refreshThreads' }
  | { type: 'newConversation' }
  | { type: 'open'; threadId: string }
  | { type: 'submit'; input: InputItem[] }
  | { type: 'interrupt' }
  | { type: 'answer'; key: string; choice: Choice; result: unknown }
  | { type: 'chooseModel'; model: string }
  | { type: 'models'; choices: ModelChoices }
  | { type: 'chatModels'; models: Record<string, string> }
  | { type: 'chatPermissions'; permissions: Record<string, ChatPermissions> }
  /**
   * A conversation's own permissions were saved; null: it uses the defaults
   * again. For the draft (`threadId` null) they are kept until it exists.
   */
  | { type: 'permissions'; threadId: string | null; permissions: ChatPermissions | null }
  | { type: 'permissionDefaults'; permissions: ChatPermissions }
  | { type: 'dismissNotice' }
  | { type: 'call'; key: string; method: string; params: JsonObject };

export interface StepResult {
  state: ChatState;
  effects: Effect[];
  /** The step only added streamed text (a delta): showing it may wait for its draw. */
  streamed: boolean;
  /** The streamed text began a word: it shows something new, not only the rest of a word or spaces. */
  newWord: boolean;
}

const THREAD_PAGE = 50;
const RESUMED_TURNS = 50;

const text = (value: unknown): string | null => (typeof value === 'string' ? value : null);

function newConversation(threadId: string): Conversation {
  return {
    threadId,
    items: [],
    turnId: null,
    running: false,
    stopping: false,
    subscribed: false,
    loading: false,
    retrying: null,
    failureShown: false,
    cwd: null,
    openedWith: null,
    turnBegun: false,
  };
}

/** What the conversation (null: the draft) may do: its own permissions, else the defaults. */
export function permissionsOf(state: ChatState, threadId: string | null): ChatPermissions {
  const own = threadId === null ? state.draft.permissions : state.permissions[threadId];
  return own ?? state.defaultPermissions;
}

/** The permissions a conversation (null: the draft) has of its own, if any. */
export function ownPermissions(state: ChatState, threadId: string | null): ChatPermissions | null {
  return (threadId === null ? state.draft.permissions : state.permissions[threadId]) ?? null;
}

/** The folder a thread record names. */
function threadFolder(body: JsonObject): string | null {
  const thread = isObject(body.thread) ? body.thread : {};
  return text(thread.cwd) ?? text(body.cwd);
}

/** Whether a conversation must be opened again for its tool servers to follow its permissions. */
function reconfigure(state: ChatState, c: Conversation): boolean {
  return c.openedWith !== null && !sameTools(c.openedWith, permissionsOf(state, c.threadId));
}

function readThreadSummary(thread: unknown): ThreadSummary | null {
  if (!isObject(thread) || typeof thread.id !== 'string' || thread.id === '') return null;
  return { id: thread.id, name: text(thread.name) || null, preview: typedPreview(text(thread.preview) ?? '') };
}

/** One step's working copy: the state so far and the effects gathered. */
class Step {
  effects: Effect[] = [];
  streamed = false;
  newWord = false;

  constructor(public state: ChatState) {}

  /** `before` and a streamed piece, noting whether the piece began a word. */
  append(before: string, piece: string): string {
    if (!this.newWord && beginsWord(before, piece)) this.newWord = true;
    return before + piece;
  }

  set(patch: Partial<ChatState>): void {
    this.state = { ...this.state, ...patch };
  }

  conversation(threadId: string | null): Conversation | undefined {
    return threadId === null ? undefined : this.state.conversations[threadId];
  }

  /** Changes a conversation the page holds; others are left alone. */
  update(threadId: string | null, change: (conversation: Conversation) => Conversation): void {
    const current = this.conversation(threadId);
    if (!current || threadId === null) return;
    this.set({ conversations: { ...this.state.conversations, [threadId]: change(current) } });
  }

  put(conversation: Conversation): void {
    this.set({ conversations: { ...this.state.conversations, [conversation.threadId]: conversation } });
  }

  request(method: string, params: JsonObject, pending: Pending, permissions?: ChatPermissions): void {
    const id = this.state.nextId;
    this.set({ nextId: id + 1, pending: { ...this.state.pending, [idKey(id)]: pending } });
    const line = requestLine(id, method, params);
    this.effects.push({ kind: 'send', line, id, answers: null, ...(permissions ? { permissions } : {}) });
  }

  /** Takes the request an answer belongs to out of the pending ones. */
  settle(id: RpcId): Pending | undefined {
    const key = idKey(id);
    const pending = this.state.pending[key];
    if (pending) {
      const { [key]: _settled, ...rest } = this.state.pending;
      this.set({ pending: rest });
    }
    return pending;
  }

  localId(prefix: string): string {
    const n = this.state.nextLocal;
    this.set({ nextLocal: n + 1 });
    return `${prefix}:${n}`;
  }

  echo(input: InputItem[]): UserItem {
    const id = this.localId('local');
    // Shown as the app-server will give it back.
    return { kind: 'user', id, ...userContent(input), local: true };
  }

  /** Gives a listed thread the name and preview the app-server knows. */
  rename(summary: ThreadSummary | null): void {
    if (!summary) return;
    this.set({
      threads: this.state.threads.map((t) =>
        t.id === summary.id ? { ...t, name: summary.name ?? t.name, preview: summary.preview || t.preview } : t,
      ),
    });
  }

  /**
   * A question of a conversation the list doesn't have (one a chat app or a
   * schedule began): listed at once, so the person can find what waits.
   */
  listAsked(threadId: string | null): void {
    if (threadId === null || this.state.threads.some((t) => t.id === threadId)) return;
    this.bringToTop({ id: threadId, name: null, preview: '' });
    this.request('thread/read', { threadId }, { method: 'thread/read', threadId });
  }

  /** Puts a thread at the top of the list, adding it when it isn't there. */
  bringToTop(summary: ThreadSummary): void {
    const known = this.state.threads.find((t) => t.id === summary.id);
    const merged = known
      ? { ...known, name: summary.name ?? known.name, preview: summary.preview || known.preview }
      : summary;
    this.set({ threads: [merged, ...this.state.threads.filter((t) => t.id !== summary.id)] });
  }

  startTurn(threadId: string, turn: TurnRequest): void {
    this.update(threadId, (c) => ({
      ...c,
      items: [...c.items, turn.echo],
      running: true,
      stopping: false,
      // A message sent while another client's turn runs joins that turn.
      turnId: c.running ? c.turnId : null,
      turnBegun: c.running && c.turnBegun,
      retrying: null,
      failureShown: false,
    }));
    const params: JsonObject = { threadId, input: turn.input, ...turnPolicy(permissionsOf(this.state, threadId)) };
    if (turn.model) params.model = turn.model;
    this.request('turn/start', params, { method: 'turn/start', threadId, turn });
  }

  resume(threadId: string, turn: TurnRequest | null): void {
    const current = this.conversation(threadId) ?? newConversation(threadId);
    // The app gives the thread the tool servers of the conversation's
    // permissions; opened again, the thread starts them again.
    const items = current.items.filter((i) => i.kind !== 'toolDown');
    this.put({ ...current, items, loading: true, openedWith: permissionsOf(this.state, threadId) });
    const { [threadId]: _before, ...starts } = this.state.toolStarts;
    this.set({ toolStarts: starts });
    const page = { limit: RESUMED_TURNS, sortDirection: 'desc', itemsView: 'full' };
    this.request(
      'thread/resume',
      { threadId, excludeTurns: true, initialTurnsPage: page },
      { method: 'thread/resume', threadId, turn },
    );
    // The agent resumes a conversation by reading all of it, which takes
    // seconds for a long one; its last turns it lists at once. A conversation
    // the page doesn't show yet gets them while it resumes, and the resume's
    // own page replaces them.
    if (current.items.length === 0) {
      this.request('thread/turns/list', { threadId, ...page }, { method: 'thread/turns/list', threadId });
    }
  }

  interruptWhenNamed(threadId: string): void {
    const c = this.conversation(threadId);
    if (c?.running && c.stopping && c.turnId) {
      this.request('turn/interrupt', { threadId, turnId: c.turnId }, { method: 'turn/interrupt', threadId });
    }
  }

  note(threadId: string | null, tone: Extract<ChatItem, { kind: 'note' }>['tone'], message: string | null): void {
    const id = this.localId('note');
    this.update(threadId, (c) => ({ ...c, items: [...c.items, { kind: 'note', id, tone, message }] }));
  }

  /** Notes whether the server of the conversation's model could be reached, from how its turn ended. */
  reached(threadId: string, reached: boolean): void {
    const model = this.state.chatModels[threadId] ?? this.state.models.defaultId;
    if (model === null) return;
    const down = this.state.unreachable.filter((id) => id !== model);
    const up = this.state.reached.filter((id) => id !== model);
    this.set({ unreachable: reached ? down : [...down, model], reached: reached ? [...up, model] : up });
  }

  /** Records how a tool server's start stands and says so in its conversation. */
  toolStart(threadId: string, server: string, status: ToolStart): void {
    const starts = this.state.toolStarts[threadId] ?? {};
    const c = this.conversation(threadId);
    // Lines of one opening that come out of order: a server that has started, or failed to, stays so.
    if (status === 'starting' && starts[server] !== undefined && starts[server] !== 'starting') return;
    let now = status;
    // Said to be starting once the turn stopped waiting: it is too late for it.
    if (status === 'starting' && c?.running && c.turnBegun) now = 'late';
    // Ready after all, it stays late for the turn that went on without it.
    if (status === 'ready' && starts[server] === 'late') now = 'late';
    this.set({ toolStarts: { ...this.state.toolStarts, [threadId]: { ...starts, [server]: now } } });
    if (now === 'failed' || (now === 'late' && status === 'starting')) this.toolDown(threadId, server, now === 'late');
  }

  /** The conversation's word on a server that didn't start: once per opening, "late" turning into "couldn't". */
  toolDown(threadId: string, server: string, late: boolean): void {
    const id = `toolDown:${server}`;
    const item: ChatItem = late ? { kind: 'toolDown', id, server, late: true } : { kind: 'toolDown', id, server };
    this.update(threadId, (c) => {
      const shown = c.items.find((i) => i.id === id);
      if (!shown) return { ...c, items: [...c.items, item] };
      if (late || !(shown.kind === 'toolDown' && shown.late)) return c;
      return { ...c, items: c.items.map((i) => (i === shown ? item : i)) };
    });
  }

  /** The starts of threads the page doesn't hold are kept only while a conversation is being started. */
  forgetUnheldStarts(): void {
    const held = Object.entries(this.state.toolStarts).filter(([threadId]) => this.state.conversations[threadId]);
    this.set({ toolStarts: Object.fromEntries(held) });
  }

  /** The conversation's word on each server that failed before the page held it. */
  toolsDownBefore(threadId: string): void {
    for (const [server, status] of Object.entries(this.state.toolStarts[threadId] ?? {}))
      if (status === 'failed') this.toolDown(threadId, server, false);
  }

  /** The running turn asks the model now: the servers still starting are late for it. */
  beginTurn(threadId: string): void {
    const c = this.conversation(threadId);
    if (!c?.running || c.turnBegun) return;
    this.update(threadId, (current) => ({ ...current, turnBegun: true }));
    for (const [server, status] of Object.entries(this.state.toolStarts[threadId] ?? {}))
      if (status === 'starting') this.toolStart(threadId, server, 'starting');
  }

  /** A turn is over, however it ended; its open questions went with it. */
  endTurn(threadId: string): void {
    this.update(threadId, (c) => ({ ...c, running: false, stopping: false, turnId: null, retrying: null }));
    this.set({ approvals: this.state.approvals.filter((a) => a.threadId !== threadId) });
  }
}

function upsertItem(items: ChatItem[], item: ChatItem): ChatItem[] {
  const at = items.findIndex((i) => i.id === item.id);
  if (at >= 0) return items.map((existing, i) => (i === at ? mergeItem(existing, item) : existing));
  if (item.kind === 'user') {
    // The app-server's copy of a message the page showed when it was sent takes the echo's place.
    const echo = items.findIndex((i) => i.kind === 'user' && i.local);
    if (echo >= 0) return items.map((existing, i) => (i === echo ? item : existing));
  }
  return [...items, item];
}

/** Applies a streamed piece to an item, creating the item when the piece comes first. */
function streamInto(
  items: ChatItem[],
  itemId: string,
  create: () => ChatItem,
  change: (item: ChatItem) => ChatItem,
): ChatItem[] {
  const at = items.findIndex((i) => i.id === itemId);
  if (at < 0) return [...items, change(create())];
  return items.map((item, i) => (i === at ? change(item) : item));
}

function appendAt(parts: string[], index: unknown, append: (before: string) => string): string[] {
  const at = typeof index === 'number' && Number.isInteger(index) && index >= 0 ? index : Math.max(parts.length - 1, 0);
  const next = [...parts];
  while (next.length <= at) next.push('');
  next[at] = append(next[at]);
  return next;
}

/** The items read from the agent, and the tool servers that didn't start while the thread was being opened. */
function withToolsDown(read: ChatItem[], shown: readonly ChatItem[]): ChatItem[] {
  return [...read, ...shown.filter((i) => i.kind === 'toolDown')];
}

function onResult(s: Step, pending: Pending, result: unknown): void {
  const body = isObject(result) ? result : {};
  switch (pending.method) {
    case 'call':
      s.effects.push({ kind: 'called', key: pending.key, result, error: null });
      return;
    case 'thread/start': {
      const summary = readThreadSummary(body.thread);
      if (!summary) {
        onFailure(s, pending, 'the agent did not name the new conversation');
        return;
      }
      s.put({
        ...newConversation(summary.id),
        subscribed: true,
        cwd: threadFolder(body),
        openedWith: pending.openedWith,
      });
      const { model, permissions } = s.state.draft;
      if (model !== null) {
        s.set({ chatModels: { ...s.state.chatModels, [summary.id]: model } });
        s.effects.push({ kind: 'saveModel', threadId: summary.id, model });
      }
      // Kept by the page until now: the runtime stores permissions only for a conversation the agent knows.
      if (permissions !== null) {
        s.set({ permissions: { ...s.state.permissions, [summary.id]: permissions } });
        s.effects.push({ kind: 'savePermissions', threadId: summary.id, permissions });
      }
      s.bringToTop({ ...summary, preview: summary.preview || pending.turn?.echo.text || '' });
      s.set({ draft: EMPTY_DRAFT });
      if (s.state.active === null) s.set({ active: summary.id });
      if (pending.turn) s.startTurn(summary.id, pending.turn);
      s.forgetUnheldStarts();
      s.toolsDownBefore(summary.id);
      return;
    }
    case 'thread/resume': {
      const page =
        isObject(body.initialTurnsPage) && Array.isArray(body.initialTurnsPage.data) ? body.initialTurnsPage.data : null;
      const thread = isObject(body.thread) ? body.thread : {};
      const read = page ? readTurns([...page].reverse()) : readTurns(thread.turns);
      const running = (page ?? (Array.isArray(thread.turns) ? thread.turns : [])).find(
        (turn) => isObject(turn) && turn.status === 'inProgress',
      );
      s.update(pending.threadId, (c) => ({
        ...c,
        items: withToolsDown(read, c.items),
        subscribed: true,
        loading: false,
        cwd: threadFolder(body) ?? c.cwd,
        running: running !== undefined,
        turnId: isObject(running) ? text(running.id) : null,
        // A turn under way since before the opening no longer waits for this opening's servers.
        turnBegun: running !== undefined,
      }));
      s.rename(readThreadSummary(thread));
      if (pending.turn) s.startTurn(pending.threadId, pending.turn);
      return;
    }
    case 'thread/read':
      s.rename(readThreadSummary(body.thread));
      return;
    case 'thread/turns/list': {
      if (!s.conversation(pending.threadId)?.loading || !Array.isArray(body.data)) return;
      const read = readTurns([...body.data].reverse());
      s.update(pending.threadId, (c) => ({ ...c, items: withToolsDown(read, c.items) }));
      return;
    }
    case 'thread/list': {
      const listed = (Array.isArray(body.data) ? body.data : [])
        .map(readThreadSummary)
        .filter((t): t is ThreadSummary => t !== null);
      const ids = new Set(listed.map((t) => t.id));
      // Conversations begun here, or asking a question, may not be listed yet: the app-server stores a
      // thread once it has a turn.
      const asking = new Set(s.state.approvals.map((a) => a.threadId));
      const ours = s.state.threads.filter((t) => !ids.has(t.id) && (s.state.conversations[t.id] || asking.has(t.id)));
      s.set({ threads: [...ours, ...listed], threadsLoaded: true });
      return;
    }
    case 'turn/start': {
      const turn = isObject(body.turn) ? body.turn : {};
      const turnId = text(turn.id);
      s.update(pending.threadId, (c) => (c.running && c.turnId === null ? { ...c, turnId } : c));
      s.interruptWhenNamed(pending.threadId);
      return;
    }
    case 'turn/interrupt':
      return;
    case 'thread/unsubscribe':
      s.update(pending.threadId, (c) => ({ ...c, subscribed: false }));
      s.resume(pending.threadId, pending.turn);
      return;
  }
}

/** The agent's refusal of a thread it doesn't hold (it was started again since). */
function notHeld(message: string): boolean {
  return message.startsWith('thread not found');
}

function onFailure(s: Step, pending: Pending, message: string): void {
  switch (pending.method) {
    case 'call':
      s.effects.push({ kind: 'called', key: pending.key, result: null, error: message });
      return;
    case 'thread/start':
      s.set({ draft: { ...s.state.draft, turn: null, error: message } });
      s.forgetUnheldStarts();
      return;
    case 'thread/resume':
      s.update(pending.threadId, (c) => ({ ...c, loading: false }));
      s.note(pending.threadId, 'failed', message);
      return;
    case 'thread/turns/list':
      // The resume says what went wrong.
      return;
    case 'thread/read':
      // Listed without a name: "Untitled conversation" until the list is read again.
      return;
    case 'thread/list':
      s.set({ threadsLoaded: true, notice: message });
      return;
    case 'turn/start':
      s.endTurn(pending.threadId);
      if (notHeld(message) && !pending.turn.reopened) {
        // The agent started again for new settings between two turns and no
        // longer holds the thread: it is opened again, and the turn sent once more.
        s.update(pending.threadId, (c) => ({
          ...c,
          subscribed: false,
          items: c.items.filter((i) => i !== pending.turn.echo),
        }));
        s.resume(pending.threadId, { ...pending.turn, reopened: true });
        return;
      }
      s.note(pending.threadId, 'failed', message);
      return;
    case 'turn/interrupt':
      s.update(pending.threadId, (c) => ({ ...c, stopping: false }));
      s.set({ notice: message });
      return;
    case 'thread/unsubscribe':
      if (notHeld(message)) {
        // The agent started again meanwhile: the thread is let go of all the
        // same, so it is opened for the turn.
        s.update(pending.threadId, (c) => ({ ...c, subscribed: false }));
        s.resume(pending.threadId, pending.turn);
        return;
      }
      s.update(pending.threadId, (c) => ({ ...c, loading: false }));
      s.note(pending.threadId, 'failed', message);
      return;
  }
}

function onNotification(s: Step, method: string, params: JsonObject): void {
  const threadId = text(params.threadId);
  const itemId = text(params.itemId) ?? '';
  const delta = text(params.delta) ?? '';
  const stream = (create: () => ChatItem, change: (item: ChatItem) => ChatItem) => {
    s.update(threadId, (c) => ({ ...c, items: streamInto(c.items, itemId, create, change) }));
    s.streamed = true;
  };

  switch (method) {
    case 'turn/started': {
      const turnId = isObject(params.turn) ? text(params.turn.id) : null;
      s.update(threadId, (c) => ({
        ...c,
        running: true,
        turnId: turnId ?? c.turnId,
        // A turn another client began; the page's own may already have begun.
        turnBegun: c.running && c.turnBegun,
        retrying: null,
        failureShown: false,
      }));
      if (threadId) s.interruptWhenNamed(threadId);
      return;
    }
    case 'turn/completed': {
      if (threadId === null) return;
      const c = s.conversation(threadId);
      s.endTurn(threadId);
      // A conversation begun elsewhere (a chat app, another client) is stored once its first turn ends: list it.
      if (!s.state.threads.some((t) => t.id === threadId)) {
        s.request('thread/list', { limit: THREAD_PAGE, sortKey: 'updated_at' }, { method: 'thread/list' });
      }
      if (!c) return;
      const turn = isObject(params.turn) ? params.turn : {};
      const failure = isObject(turn.error) ? text(turn.error.message) : null;
      if (turn.status === 'completed') s.reached(threadId, true);
      if (turn.status === 'failed' && serverUnreachable(failure)) s.reached(threadId, false);
      if (turn.status === 'completed' && !answeredSinceAsked(c.items)) s.note(threadId, 'empty', null);
      if (turn.status === 'interrupted') s.note(threadId, 'stopped', null);
      if (turn.status === 'failed' && !c.failureShown) s.note(threadId, 'failed', failure);
      const summary = s.state.threads.find((t) => t.id === threadId);
      if (summary) s.bringToTop(summary);
      return;
    }
    case 'item/started':
    case 'item/completed': {
      const item = readItem(params.item, method === 'item/completed');
      if (item) s.update(threadId, (c) => ({ ...c, items: upsertItem(c.items, item) }));
      // The agent gives a turn's message back once it stops waiting for the tool servers.
      if (item?.kind === 'user' && threadId) s.beginTurn(threadId);
      return;
    }
    case 'item/agentMessage/delta':
      stream(
        () => ({ kind: 'agent', id: itemId, text: '', done: false }),
        (item) => (item.kind === 'agent' ? { ...item, text: s.append(item.text, delta) } : item),
      );
      return;
    case 'item/plan/delta':
      stream(
        () => ({ kind: 'plan', id: itemId, text: '', done: false }),
        (item) => (item.kind === 'plan' ? { ...item, text: s.append(item.text, delta) } : item),
      );
      return;
    case 'item/reasoning/summaryTextDelta':
    case 'item/reasoning/summaryPartAdded':
    case 'item/reasoning/textDelta': {
      const inSummary = method !== 'item/reasoning/textDelta';
      const index = inSummary ? params.summaryIndex : params.contentIndex;
      stream(
        () => ({ kind: 'reasoning', id: itemId, summary: [], content: [], done: false }),
        (item) => {
          if (item.kind !== 'reasoning') return item;
          const append = (before: string) => s.append(before, delta);
          return inSummary
            ? { ...item, summary: appendAt(item.summary, index, append) }
            : { ...item, content: appendAt(item.content, index, append) };
        },
      );
      return;
    }
    case 'item/commandExecution/outputDelta':
    case 'item/fileChange/outputDelta':
      s.streamed = true;
      s.update(threadId, (c) => ({
        ...c,
        items: c.items.map((item) =>
          item.id === itemId && (item.kind === 'command' || item.kind === 'fileChange')
            ? { ...item, output: s.append(item.output, delta) }
            : item,
        ),
      }));
      return;
    case 'item/mcpToolCall/progress':
      s.update(threadId, (c) => ({
        ...c,
        items: c.items.map((item) =>
          item.id === itemId && item.kind === 'tool' ? { ...item, progress: text(params.message) } : item,
        ),
      }));
      return;
    case 'error': {
      const message = isObject(params.error) ? text(params.error.message) : null;
      if (params.willRetry === true) {
        s.update(threadId, (c) => ({ ...c, retrying: message }));
        return;
      }
      if (!s.conversation(threadId)) return;
      s.update(threadId, (c) => ({ ...c, retrying: null, failureShown: c.running }));
      s.note(threadId, 'failed', message);
      return;
    }
    case 'serverRequest/resolved': {
      const requestId = params.requestId;
      if (typeof requestId !== 'number' && typeof requestId !== 'string') return;
      s.set({ approvals: s.state.approvals.filter((a) => a.key !== idKey(requestId)) });
      return;
    }
    case 'thread/name/updated': {
      const name = text(params.threadName) || null;
      s.set({ threads: s.state.threads.map((t) => (t.id === threadId ? { ...t, name } : t)) });
      return;
    }
    case 'thread/closed':
      s.update(threadId, (c) => ({ ...c, subscribed: false }));
      return;
    case 'mcpServer/startupStatus/updated': {
      // A turn waits for the tool servers still starting, for a while, and
      // goes on without one that didn't start: the agent says so only here.
      // A listing's own start names no thread.
      const server = text(params.name);
      const status = params.status;
      if (!server || !threadId || (status !== 'starting' && status !== 'ready' && status !== 'failed')) return;
      const starting = Object.values(s.state.pending).some((p) => p.method === 'thread/start');
      if (!s.conversation(threadId) && !starting) return;
      s.toolStart(threadId, server, status);
      return;
    }
  }
}

function onLine(s: Step, line: string): void {
  const message = parseLine(line);
  if (!message) return;
  switch (message.kind) {
    case 'result':
    case 'error': {
      const pending = s.settle(message.id);
      if (!pending) return;
      if (message.kind === 'result') onResult(s, pending, message.result);
      else onFailure(s, pending, message.message);
      return;
    }
    case 'notification':
      onNotification(s, message.method, message.params);
      return;
    case 'request': {
      const approval = readApproval(message.id, message.method, message.params);
      if (!approval) return;
      s.set({ approvals: [...s.state.approvals.filter((a) => a.key !== approval.key), approval] });
      s.listAsked(approval.threadId);
      return;
    }
  }
}

/**
 * The agent is gone: whatever was under way ended with it, and every
 * conversation must be opened again. The relay answers every request it had
 * handed that agent before it reports the exit; a request still waiting was
 * not handed on yet and goes to the next agent, which answers it (a turn
 * whose thread it doesn't hold yet is refused, and goes again once the
 * thread is open): its conversation stays as it waits.
 */
function onExit(s: Step, code: number | null, stderrTail: string): void {
  s.set({ link: { kind: 'exited', code, stderrTail } });
  const starting = new Set<string>();
  const opening = new Set<string>();
  for (const pending of Object.values(s.state.pending)) {
    if (pending.method === 'turn/start') starting.add(pending.threadId);
    if (pending.method === 'thread/resume' || pending.method === 'thread/unsubscribe') opening.add(pending.threadId);
  }
  const restarted = code === null && stderrTail === RESTARTED_FOR_SETTINGS;
  for (const c of Object.values(s.state.conversations)) {
    const waits = starting.has(c.threadId);
    if (c.running && !waits) s.note(c.threadId, restarted ? 'restarted' : 'exited', null);
    s.update(c.threadId, (current) => ({
      ...current,
      running: current.running && waits,
      stopping: false,
      turnId: null,
      retrying: null,
      subscribed: false,
      loading: current.loading && opening.has(c.threadId),
    }));
  }
  s.set({ approvals: [], toolStarts: {} });
}

function onStatus(s: Step, payload: ProcessStatus): void {
  if (payload.state === 'running') s.set({ link: { kind: 'running', pid: payload.pid } });
  else onExit(s, payload.code, payload.stderr_tail);
}

/** The tool servers the running turn of a conversation waits for to start. */
export function toolsAwaited(state: ChatState, threadId: string | null): string[] {
  const c = threadId === null ? undefined : state.conversations[threadId];
  if (!c?.running || c.turnBegun) return [];
  return Object.entries(state.toolStarts[c.threadId] ?? {}).flatMap(([server, status]) =>
    status === 'starting' ? [server] : [],
  );
}

/** The model id chosen for the conversation shown (or the draft), if any. */
export function chosenModel(state: ChatState): string | null {
  return state.active === null ? state.draft.model : (state.chatModels[state.active] ?? null);
}

/** The model the conversation shown uses: its own choice while the runtime still offers it, else the default. */
export function effectiveModel(state: ChatState): ModelOption | null {
  const { options, defaultId } = state.models;
  const chosen = chosenModel(state);
  return options.find((o) => o.id === chosen) ?? options.find((o) => o.id === defaultId) ?? null;
}

/** The resume under way of `threadId` that carries no message yet. */
function resumeWithoutMessage(state: ChatState, threadId: string) {
  for (const [key, pending] of Object.entries(state.pending)) {
    if (pending.method === 'thread/resume' && pending.threadId === threadId && pending.turn === null)
      return { key, pending };
  }
  return null;
}

/**
 * Whether a message the person sent waits for its answer's start: its
 * conversation being started or opened for it, or its turn not begun yet.
 * The window attaches again only once none does: an attach drops what the
 * agent had not answered the page yet.
 */
export function messageWaiting(state: ChatState): boolean {
  return Object.values(state.pending).some(
    (p) =>
      p.method === 'turn/start' ||
      p.method === 'thread/unsubscribe' ||
      ((p.method === 'thread/start' || p.method === 'thread/resume') && p.turn !== null),
  );
}

/**
 * Whether a message sent now is taken: not while the conversation shown
 * runs a turn, nor while it opens with a message already waiting for it (a
 * message sent as it opens goes once it is open).
 */
export function takesMessage(state: ChatState): boolean {
  if (state.active === null) return state.draft.turn === null;
  const c = state.conversations[state.active];
  if (!c || c.running) return false;
  return !c.loading || resumeWithoutMessage(state, state.active) !== null;
}

function onSubmit(s: Step, input: InputItem[]): void {
  if (input.length === 0) return;
  // The turn goes to the model the page shows for the conversation, named
  // even when it is the default; before the runtime lists its models, the
  // agent's configured default.
  const model = effectiveModel(s.state)?.slug ?? null;
  const active = s.state.active;
  if (active === null) {
    if (s.state.draft.turn) return;
    const turn = { input, model, echo: s.echo(input) };
    const openedWith = permissionsOf(s.state, null);
    s.set({ draft: { ...s.state.draft, turn, error: null } });
    // The draft's own permissions are the page's until the conversation exists: they go with its start.
    const own = s.state.draft.permissions ?? undefined;
    s.request('thread/start', {}, { method: 'thread/start', turn, openedWith }, own);
    return;
  }
  if (!takesMessage(s.state)) return;
  const c = s.conversation(active)!;
  const turn = { input, model, echo: s.echo(input) };
  const opening = c.loading ? resumeWithoutMessage(s.state, active) : null;
  if (opening) {
    // Sent as the conversation opens (the window attached again, say): it goes once the thread is open.
    s.set({ pending: { ...s.state.pending, [opening.key]: { ...opening.pending, turn } } });
  } else if (!c.subscribed) s.resume(active, turn);
  else if (!reconfigure(s.state, c)) s.startTurn(active, turn);
  else {
    // A loaded thread keeps its tool servers' configuration: it is let go of
    // and opened again with the new one before the turn.
    s.update(active, (current) => ({ ...current, loading: true }));
    s.request('thread/unsubscribe', { threadId: active }, { method: 'thread/unsubscribe', threadId: active, turn });
  }
}

export function step(state: ChatState, event: ChatEvent): StepResult {
  const s = new Step(state);
  switch (event.type) {
    case 'line':
      onLine(s, event.text);
      break;
    case 'status':
      onStatus(s, event.payload);
      break;
    case 'attaching':
      if (s.state.link.kind !== 'running') s.set({ link: { kind: 'starting' } });
      break;
    case 'attached':
      // A new attach starts clean on the app-server: conversations must be resumed before their next turn.
      for (const c of Object.values(s.state.conversations))
        s.update(c.threadId, (current) => ({ ...current, subscribed: false }));
      s.request('thread/list', { limit: THREAD_PAGE, sortKey: 'updated_at' }, { method: 'thread/list' });
      if (s.state.active !== null && !s.conversation(s.state.active)?.running) s.resume(s.state.active, null);
      break;
    case 'attachFailed':
      s.set({
        link: event.problem
          ? { kind: 'unavailable', message: event.message, problem: event.problem }
          : { kind: 'unavailable', message: event.message },
      });
      break;
    case 'sendFailed': {
      const { effect, message } = event;
      if (effect.kind !== 'send') break;
      if (effect.id !== null) {
        const pending = s.settle(effect.id);
        if (pending) onFailure(s, pending, message);
      } else if (effect.answers !== null) {
        s.set({
          approvals: s.state.approvals.map((a) => (a.key === effect.answers ? { ...a, sent: null, error: message } : a)),
        });
      }
      break;
    }
    case 'call':
      s.request(event.method, event.params, { method: 'call', key: event.key });
      break;
    case 'refreshThreads':
      s.request('thread/list', { limit: THREAD_PAGE, sortKey: 'updated_at' }, { method: 'thread/list' });
      break;
    case 'newConversation':
      s.set({
        active: null,
        draft: s.state.draft.turn ? s.state.draft : { ...s.state.draft, error: null },
      });
      break;
    case 'open': {
      s.set({ active: event.threadId });
      const c = s.conversation(event.threadId);
      if (!c || (!c.subscribed && !c.loading && !c.running)) s.resume(event.threadId, null);
      break;
    }
    case 'submit':
      onSubmit(s, event.input);
      break;
    case 'interrupt': {
      const active = s.state.active;
      const c = s.conversation(active);
      if (!c || !c.running || c.stopping || active === null) break;
      s.update(active, (current) => ({ ...current, stopping: true }));
      s.interruptWhenNamed(active);
      break;
    }
    case 'answer': {
      const approval = s.state.approvals.find((a) => a.key === event.key);
      if (!approval || approval.sent !== null) break;
      s.set({
        approvals: s.state.approvals.map((a) => (a === approval ? { ...a, sent: event.choice, error: null } : a)),
      });
      s.effects.push({ kind: 'send', line: resultLine(approval.id, event.result), id: null, answers: approval.key });
      break;
    }
    case 'chooseModel': {
      const active = s.state.active;
      if (active === null) {
        s.set({ draft: { ...s.state.draft, model: event.model } });
      } else {
        s.set({ chatModels: { ...s.state.chatModels, [active]: event.model } });
        s.effects.push({ kind: 'saveModel', threadId: active, model: event.model });
      }
      break;
    }
    case 'models':
      s.set({ models: event.choices });
      break;
    case 'chatModels':
      // Choices made on this page meanwhile win over the stored ones.
      s.set({ chatModels: { ...event.models, ...s.state.chatModels } });
      break;
    case 'chatPermissions':
      s.set({ permissions: { ...event.permissions, ...s.state.permissions } });
      break;
    case 'permissions': {
      if (event.threadId === null) {
        s.set({ draft: { ...s.state.draft, permissions: event.permissions } });
        break;
      }
      const { [event.threadId]: _replaced, ...others } = s.state.permissions;
      s.set({ permissions: event.permissions ? { ...others, [event.threadId]: event.permissions } : others });
      break;
    }
    case 'permissionDefaults':
      s.set({ defaultPermissions: event.permissions });
      break;
    case 'dismissNotice':
      s.set({ notice: null });
      break;
  }
  const streamed = s.streamed && s.effects.length === 0;
  return { state: s.state, effects: s.effects, streamed, newWord: streamed && s.newWord };
}
