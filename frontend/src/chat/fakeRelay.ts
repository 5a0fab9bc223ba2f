// A stand-in for the agent relay (`codex_start`, `codex_send`, `codex_stop`)
// for `npm run dev` and tests. It answers the requests the
// conversation page sends and plays one scripted turn for every message: a
// reasoning summary, a command that needs approval, its output, and a streamed
// Markdown reply.

import type { Commands } from '../boundary';
import { fakeAnswers, type Answers, type Emit } from '../contractAnswers';
import { isObject, type JsonObject, type RpcId } from './protocol';

interface StoredThread {
  id: string;
  preview: string;
  updatedAt: number;
  turns: JsonObject[];
}

interface RunningTurn {
  threadId: string;
  turnId: string;
  cancelled: boolean;
}

const WORKSPACE = '/home/you/Quorlin/workspace';
const LISTING = ['notes.txt', 'report.md'];

export function createFakeRelay(emit: Emit, delayMs: number): Answers<Commands> {
  let attached = false;
  let threadCount = 0;
  let turnCount = 0;
  let serverRequestCount = 0;
  const threads = new Map<string, StoredThread>();
  const running = new Map<string, RunningTurn>();
  const waiting = new Map<string, (result: unknown) => void>();

  const out = (message: JsonObject) => emit('codex://line', JSON.stringify(message));
  const notify = (method: string, params: JsonObject) => out({ method, params });
  // Without a delay the script runs on microtasks: quick and in order for tests.
  const pause = () => (delayMs > 0 ? new Promise<void>((resolve) => setTimeout(resolve, delayMs)) : Promise.resolve());
  const later = (message: JsonObject) => void pause().then(() => out(message));

  const threadRecord = (t: StoredThread) => ({
    id: t.id,
    name: null,
    preview: t.preview,
    updatedAt: t.updatedAt,
    status: { type: 'idle' },
  });

  async function stream(turn: RunningTurn, itemId: string, words: string): Promise<void> {
    const base = { threadId: turn.threadId, turnId: turn.turnId };
    notify('item/started', { ...base, item: { type: 'agentMessage', id: itemId, text: '' } });
    for (const delta of words.match(/\S+\s*/g) ?? []) {
      await pause();
      if (turn.cancelled) return;
      notify('item/agentMessage/delta', { ...base, itemId, delta });
    }
    notify('item/completed', { ...base, item: { type: 'agentMessage', id: itemId, text: words } });
  }

  function ask(turn: RunningTurn, params: JsonObject): Promise<unknown> {
    const id = serverRequestCount++;
    out({
      id,
      method: 'item/commandExecution/requestApproval',
      params: { threadId: turn.threadId, turnId: turn.turnId, ...params },
    });
    return new Promise((resolve) =>
      waiting.set(JSON.stringify(id), (result) => {
        notify('serverRequest/resolved', { threadId: turn.threadId, requestId: id });
        resolve(result);
      }),
    );
  }

  async function play(turn: RunningTurn, question: string, input: unknown): Promise<void> {
    const base = { threadId: turn.threadId, turnId: turn.turnId };
    const items: JsonObject[] = [];
    const complete = (item: JsonObject) => {
      items.push(item);
      notify('item/completed', { ...base, item });
    };
    await pause();
    notify('turn/started', { threadId: turn.threadId, turn: { id: turn.turnId, status: 'inProgress', items: [] } });
    complete({ type: 'userMessage', id: `${turn.turnId}-user`, content: input });
    await pause();
    complete({
      type: 'reasoning',
      id: `${turn.turnId}-think`,
      summary: ['Looking at the workspace folder first.'],
      content: [],
    });

    const commandId = `${turn.turnId}-ls`;
    const command = {
      type: 'commandExecution',
      id: commandId,
      command: "/bin/bash -lc 'ls'",
      cwd: WORKSPACE,
      aggregatedOutput: null,
      exitCode: null,
    };
    notify('item/started', { ...base, item: { ...command, status: 'inProgress' } });
    const answer = await ask(turn, {
      itemId: commandId,
      command: command.command,
      cwd: WORKSPACE,
      availableDecisions: ['accept', 'cancel'],
    });
    if (turn.cancelled) return;
    const accepted = isObject(answer) && answer.decision === 'accept';
    if (accepted) {
      for (const name of LISTING) {
        await pause();
        notify('item/commandExecution/outputDelta', { ...base, itemId: commandId, delta: `${name}\n` });
      }
      complete({
        ...command,
        status: 'completed',
        exitCode: 0,
        aggregatedOutput: LISTING.map((n) => `${n}\n`).join(''),
      });
    } else {
      complete({ ...command, status: 'declined' });
    }

    const listing = LISTING.map((n) => `- \`${n}\``).join('\n');
    const reply = accepted
      ? `You asked: **${question || 'about the attached files'}**\n\nThe workspace holds:\n\n${listing}\n\n\`\`\`sh\nls\n\`\`\``
      : 'I didn’t run the command, so I can’t say what the workspace holds.';
    await stream(turn, `${turn.turnId}-reply`, reply);
    if (turn.cancelled) return;
    items.push({ type: 'agentMessage', id: `${turn.turnId}-reply`, text: reply });
    finish(turn, 'completed', items);
  }

  function finish(turn: RunningTurn, status: string, items: JsonObject[]): void {
    running.delete(turn.threadId);
    const stored = threads.get(turn.threadId);
    const record = { id: turn.turnId, status, items, error: null };
    if (stored) {
      stored.turns.push(record);
      stored.updatedAt = Date.now();
    }
    notify('turn/completed', { threadId: turn.threadId, turn: { ...record, items: [] } });
  }

  function handle(message: JsonObject): void {
    const id = message.id as RpcId;
    const params = isObject(message.params) ? message.params : {};
    const reply = (result: unknown) => later({ id, result });
    const fail = (text: string) => later({ id, error: { code: -32600, message: text } });
    const threadId = typeof params.threadId === 'string' ? params.threadId : '';
    switch (message.method) {
      case 'initialize':
        return reply({ userAgent: 'fake', platformFamily: 'unix', platformOs: 'linux' });
      case 'thread/start': {
        const thread: StoredThread = { id: `thread-${++threadCount}`, preview: '', updatedAt: Date.now(), turns: [] };
        threads.set(thread.id, thread);
        reply({ thread: { ...threadRecord(thread), turns: [] }, model: 'zqv-precise' });
        return later({ method: 'thread/started', params: { thread: threadRecord(thread) } });
      }
      case 'thread/resume': {
        const thread = threads.get(threadId);
        if (!thread) return fail(`no rollout found for thread id ${threadId}`);
        return reply({
          thread: { ...threadRecord(thread), turns: [] },
          initialTurnsPage: { data: [...thread.turns].reverse(), nextCursor: null },
        });
      }
      case 'thread/turns/list': {
        const thread = threads.get(threadId);
        if (!thread) return fail(`no rollout found for thread id ${threadId}`);
        return reply({ data: [...thread.turns].reverse(), nextCursor: null });
      }
      case 'thread/list':
        return reply({
          data: [...threads.values()]
            .filter((t) => t.turns.length > 0)
            .sort((a, b) => b.updatedAt - a.updatedAt)
            .map(threadRecord),
          nextCursor: null,
        });
      case 'turn/start': {
        const thread = threads.get(threadId);
        if (!thread) return fail(`thread not found: ${threadId}`);
        const input = Array.isArray(params.input) ? params.input : [];
        const question = input
          .filter(isObject)
          .map((i) => (i.type === 'text' ? String(i.text) : ''))
          .join(' ')
          .trim();
        if (!thread.preview) thread.preview = question;
        const turn = { threadId, turnId: `turn-${++turnCount}`, cancelled: false };
        running.set(threadId, turn);
        reply({ turn: { id: turn.turnId, status: 'inProgress', items: [] } });
        void play(turn, question, input);
        return;
      }
      case 'turn/interrupt': {
        const turn = running.get(threadId);
        if (!turn || turn.turnId !== params.turnId)
          return fail(`expected active turn id ${String(params.turnId)} but found none`);
        turn.cancelled = true;
        for (const [key, resolve] of waiting) {
          waiting.delete(key);
          resolve(null);
        }
        reply({});
        return void pause().then(() => finish(turn, 'interrupted', []));
      }
      case 'model/list':
        return reply({ data: [], nextCursor: null });
      case 'skills/config/write':
        return reply({ effectiveEnabled: params.enabled === true });
      case 'mcpServer/oauth/login':
        return reply({ authorizationUrl: `https://login.example.com/authorize?server=${String(params.name)}` });
      default:
        return later({ id, error: { code: -32601, message: `method not found: ${String(message.method)}` } });
    }
  }

  return fakeAnswers<Commands>()({
    codex_start: () => {
      attached = true;
      queueMicrotask(() => emit('codex://status', { state: 'running', pid: null }));
      return null;
    },
    codex_stop: () => {
      attached = false;
      return null;
    },
    codex_send: ({ line }) => {
      if (typeof line !== 'string') throw 'argument line must be a text';
      if (!attached) throw 'the page is not attached to codex-app-server';
      if (/[\r\n]/.test(line)) throw 'message must be a single line';
      let message: unknown;
      try {
        message = JSON.parse(line);
      } catch {
        throw 'message must be a JSON object';
      }
      if (!isObject(message)) throw 'message must be a JSON object';
      if (typeof message.method === 'string') {
        handle(message);
      } else if ('id' in message && ('result' in message || 'error' in message)) {
        const key = JSON.stringify(message.id);
        const resolve = waiting.get(key);
        waiting.delete(key);
        resolve?.(message.result);
      } else {
        throw 'message is neither an allowed request nor a reply';
      }
      return null;
    },
  });
}
