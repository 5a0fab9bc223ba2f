import { afterEach, describe, expect, it, vi } from 'vitest';
import { installBackend, type Backend } from '../bridge';
import { createFakeBackend, type FakeBackend } from '../fakeBackend';
import { CONDITION_WAIT_MS } from '../test/patience';
import { callsOf } from '../test/render';
import { DrawPacer, STREAM_DRAW_GAP_MS } from './drawPacing';
import { createChatSession, pacedDraws, type ChatSession } from './session';

/** The fake with `codex_start` held until the test lets it answer. */
function withHeldStart(fake: FakeBackend) {
  const held: Array<{ resolve(): void; reject(reason: unknown): void }> = [];
  const backend: Backend = {
    listen: fake.listen,
    invoke: (command, args) =>
      command === 'codex_start'
        ? new Promise((resolve, reject) =>
            held.push({ resolve: () => resolve(fake.invoke(command, args)), reject: (reason) => reject(reason) }),
          )
        : fake.invoke(command, args),
  };
  return { backend, held };
}

const sentMethods = (fake: FakeBackend) => callsOf(fake, 'codex_send').map((c) => JSON.parse(String(c.args.line)).method);
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

let stop: (() => void) | null = null;
afterEach(() => stop?.());

function started(backend: Backend): ChatSession {
  installBackend(backend);
  const session = createChatSession();
  stop = session.start();
  return session;
}

describe('chat session', () => {
  it("answers another page's request to the agent with its result or its failure", async () => {
    const session = started(createFakeBackend({ codexDelayMs: 0 }));
    await expect(session.call('mcpServer/oauth/login', { name: 'zq-files' })).resolves.toEqual({
      authorizationUrl: 'https://login.example.com/authorize?server=zq-files',
    });
    await expect(session.call('nothing/here', {})).rejects.toThrow('method not found: nothing/here');
    expect(session.getSnapshot().pending).toEqual({});
  });

  it('holds lines until the relay has attached the page, then sends them in order', async () => {
    const fake = createFakeBackend({ codexDelayMs: 0 });
    const { backend, held } = withHeldStart(fake);
    const session = started(backend);
    session.ask('Hello');
    await settle();
    expect(session.getSnapshot().link.kind).toBe('starting');
    expect(callsOf(fake, 'codex_send')).toEqual([]);

    held[0].resolve();
    await settle();
    await settle();
    expect(sentMethods(fake).slice(0, 2)).toEqual(['thread/start', 'thread/list']);
    expect(session.getSnapshot().link).toEqual({ kind: 'running', pid: null });
  });

  it('sends a new conversation’s own permissions with the line that starts it, and none with the others', async () => {
    const fake = createFakeBackend({ codexDelayMs: 0 });
    const session = started(fake);
    await settle();
    const own = { changeFiles: false, online: false, tools: false, askTools: false };
    session.dispatch({ type: 'permissions', threadId: null, permissions: own });
    session.ask('Hello');
    await settle();
    await settle();
    const sent = callsOf(fake, 'codex_send').map((c) => [JSON.parse(String(c.args.line)).method, c.args.permissions]);
    expect(sent.filter(([method]) => method === 'thread/start')).toEqual([['thread/start', own]]);
    expect(
      sent.filter(([method]) => method !== 'thread/start').every(([, permissions]) => permissions === undefined),
    ).toBe(true);
  });

  it('says why the agent could not be started, and tries again when asked', async () => {
    const fake = createFakeBackend({ codexDelayMs: 0 });
    const { backend, held } = withHeldStart(fake);
    const session = started(backend);
    held[0].reject('starting codex-app-server: the Codex link has stopped');
    await settle();
    expect(session.getSnapshot().link).toEqual({
      kind: 'unavailable',
      message: 'starting codex-app-server: the Codex link has stopped',
    });

    session.reattach();
    held[1].resolve();
    await settle();
    await settle();
    expect(session.getSnapshot().link.kind).toBe('running');
    expect(sentMethods(fake)).toEqual(['thread/list']);
  });

  it('reports a line the relay refuses on the request it carried', async () => {
    const fake = createFakeBackend({ codexDelayMs: 0 });
    const session = started({
      listen: fake.listen,
      invoke: (command, args) =>
        command === 'codex_send' && String(args.line).includes('thread/start')
          ? Promise.reject("method 'thread/start' is not allowed from the UI")
          : fake.invoke(command, args),
    });
    await settle();
    session.ask('Hi');
    await settle();
    expect(session.getSnapshot().draft).toMatchObject({
      turn: null,
      error: "method 'thread/start' is not allowed from the UI",
    });
  });

  it('attaches again for a new configuration once its own turns are over', async () => {
    const fake = createFakeBackend({ codexDelayMs: 0 });
    const session = started(fake);
    session.noteConfigGeneration(1);
    await settle();
    session.ask('Hi');
    await settle();
    expect(session.getSnapshot().conversations['thread-1']?.running).toBe(true);

    session.noteConfigGeneration(2);
    await settle();
    expect(callsOf(fake, 'codex_start')).toHaveLength(1);

    // The fake's turn waits for an approval; declining lets it finish.
    await vi.waitFor(() => expect(session.getSnapshot().approvals).toHaveLength(1), CONDITION_WAIT_MS);
    const approval = session.getSnapshot().approvals[0];
    expect(callsOf(fake, 'codex_start')).toHaveLength(1);
    session.dispatch({ type: 'answer', key: approval.key, choice: 'decline', result: { decision: 'decline' } });
    await vi.waitFor(
      () => expect(session.getSnapshot().conversations['thread-1']?.running).toBe(false),
      CONDITION_WAIT_MS,
    );
    expect(callsOf(fake, 'codex_start')).toHaveLength(2);
  });
});

describe('a fast stream', () => {
  it('is shown when its draw is due, while everything else is shown and sent at once', async () => {
    const fake = createFakeBackend({ codexDelayMs: 0 });
    installBackend(fake);
    const timers: Array<() => void> = [];
    let clock = 0;
    const session = createChatSession(
      undefined,
      pacedDraws(
        new DrawPacer(),
        () => clock,
        (callback) => {
          timers.push(callback);
          return () => timers.splice(timers.indexOf(callback), 1);
        },
      ),
    );
    stop = session.start();
    await settle();
    session.ask('Hi');
    await vi.waitFor(
      () => expect(session.getSnapshot().conversations['thread-1']?.turnId).not.toBeNull(),
      CONDITION_WAIT_MS,
    );
    timers.splice(0).forEach((run) => run());

    let shown = 0;
    session.subscribe(() => (shown += 1));
    const delta = (text: string) =>
      fake.emit(
        'codex://line',
        JSON.stringify({ method: 'item/agentMessage/delta', params: { threadId: 'thread-1', itemId: 'm', delta: text } }),
      );
    for (let i = 0; i < 200; i++) delta(' x');
    expect(shown).toBe(0);
    expect(timers).toHaveLength(1);
    timers.splice(0).forEach((run) => run());
    expect(shown).toBe(1);
    const reply = session.getSnapshot().conversations['thread-1'].items.find((i) => i.kind === 'agent');
    expect(reply).toMatchObject({ text: ' x'.repeat(200) });

    // Stop goes out, and shows, without waiting for the draw.
    clock += 1000;
    delta(' y');
    session.dispatch({ type: 'interrupt' });
    expect(shown).toBe(2);
    expect(session.getSnapshot().conversations['thread-1'].stopping).toBe(true);
    // A draw planned before the stop has nothing left to show.
    timers.splice(0).forEach((run) => run());
    expect(shown).toBe(2);
    await settle();
    expect(sentMethods(fake)).toContain('turn/interrupt');
  });

  it('draws once the gap since the last draw has passed, once for all the pieces that came meanwhile', () => {
    vi.useFakeTimers();
    try {
      const drawn: number[] = [];
      const draws = pacedDraws(new DrawPacer(), () => Date.now());
      const draw = () => drawn.push(Date.now());
      draws(true, draw);
      draws(true, draw); // came with the first: drawn with it
      vi.advanceTimersByTime(0);
      expect(drawn).toHaveLength(1);
      vi.advanceTimersByTime(10);
      draws(true, draw);
      draws(false, draw);
      vi.advanceTimersByTime(STREAM_DRAW_GAP_MS - 11);
      expect(drawn).toHaveLength(1); // too soon: waits
      vi.advanceTimersByTime(1);
      draws(true, draw);
      vi.advanceTimersByTime(0);
      expect(drawn.map((at) => at - drawn[0])).toEqual([0, STREAM_DRAW_GAP_MS]);
    } finally {
      vi.useRealTimers();
    }
  });
});
