import { describe, expect, it } from 'vitest';
import { INITIAL_STATE, permissionsOf, step, type ChatEvent, type ChatState } from './engine';
import { defaultPermissions, turnPolicy, type ChatPermissions } from './permissions';
import { textInput } from './protocol';

const p = (changeFiles: boolean, online: boolean, tools: boolean, askTools: boolean): ChatPermissions => ({
  changeFiles,
  online,
  tools,
  askTools,
});

interface Sent {
  id: number;
  method: string;
  params: Record<string, unknown>;
  /** The permissions that went with the line, for the app to set the thread's tool servers by. */
  permissions?: ChatPermissions;
}

function run(events: ChatEvent[], from: ChatState = INITIAL_STATE) {
  let state = from;
  const sent: Sent[] = [];
  for (const event of events) {
    const result = step(state, event);
    state = result.state;
    for (const effect of result.effects)
      if (effect.kind === 'send')
        sent.push({ ...JSON.parse(effect.line), ...(effect.permissions ? { permissions: effect.permissions } : {}) });
  }
  return { state, sent };
}

const line = (message: object): ChatEvent => ({ type: 'line', text: JSON.stringify(message) });
const ask = (text: string): ChatEvent => ({ type: 'submit', input: [textInput(text)] });

describe('a conversation’s permissions', () => {
  it.each([
    [p(true, true, true, false), 'on-request', { type: 'workspaceWrite', networkAccess: true }],
    [p(true, false, true, false), 'on-request', { type: 'workspaceWrite', networkAccess: false }],
    [p(false, true, false, false), 'untrusted', { type: 'readOnly', networkAccess: true }],
    [p(false, false, true, true), 'untrusted', { type: 'readOnly', networkAccess: false }],
  ])('%o asks %s and runs its commands in %o', (permissions, approvalPolicy, sandboxPolicy) =>
    expect(turnPolicy(permissions)).toEqual({ approvalPolicy, sandboxPolicy }),
  );

  it('takes the defaults from Settings', () => {
    expect(
      defaultPermissions({
        chatDefaults: { changeFiles: false, useTools: true },
        commandNetwork: 'allow',
        toolApproval: 'ask',
      }),
    ).toEqual(p(false, true, true, true));
  });
});

describe('the engine with permissions', () => {
  /** Conversation t1 is open and idle. */
  function openConversation(own?: ChatPermissions) {
    return run([
      { type: 'permissionDefaults', permissions: p(true, true, true, false) },
      ...(own ? [{ type: 'chatPermissions', permissions: { t1: own } } as ChatEvent] : []),
      { type: 'attached' },
      line({ id: 1, result: { data: [{ id: 't1', preview: 'Hi' }] } }),
      { type: 'open', threadId: 't1' },
      line({ id: 2, result: { thread: { id: 't1', cwd: '/work/space' }, initialTurnsPage: { data: [] } } }),
    ]);
  }

  it('opens a conversation with its own permissions and runs its turns with them', () => {
    const { state, sent } = openConversation(p(false, true, false, false));
    // The app sets the thread's tool servers from the stored permissions: the page says nothing of them.
    expect(sent[1]).toMatchObject({ method: 'thread/resume', params: { threadId: 't1' } });
    expect(sent[1].params.config).toBeUndefined();
    expect(sent[1].permissions).toBeUndefined();
    expect(state.conversations.t1.cwd).toBe('/work/space');
    const { sent: next } = run([ask('Go')], state);
    expect(next.map((l) => l.method)).toEqual(['turn/start']);
    expect(next[0].params).toMatchObject({
      approvalPolicy: 'untrusted',
      sandboxPolicy: { type: 'readOnly', networkAccess: true },
    });
  });

  it('opens the conversation again before the next turn when a change concerns its tools, not otherwise', () => {
    const { state } = openConversation();
    // Only the sandbox changes: the turn carries it, no new opening.
    const sandboxOnly = run(
      [{ type: 'permissions', threadId: 't1', permissions: p(false, true, true, false) }, ask('A')],
      state,
    );
    expect(sandboxOnly.sent.map((l) => l.method)).toEqual(['turn/start']);
    expect(sandboxOnly.sent[0].params.sandboxPolicy).toEqual({ type: 'readOnly', networkAccess: true });

    // The tools go off: let go of and opened again with them off, then the turn.
    const toolsOff = run(
      [{ type: 'permissions', threadId: 't1', permissions: p(true, true, false, false) }, ask('B')],
      state,
    );
    expect(toolsOff.sent.map((l) => l.method)).toEqual(['thread/unsubscribe']);
    const reopened = run([line({ id: toolsOff.sent[0].id, result: { status: 'unsubscribed' } })], toolsOff.state);
    expect(reopened.sent[0]).toMatchObject({ method: 'thread/resume', params: { threadId: 't1' } });
    const resumed = run([line({ id: reopened.sent[0].id, result: { thread: { id: 't1' } } })], reopened.state);
    expect(resumed.sent.map((l) => l.method)).toEqual(['turn/start']);

    // The agent started again meanwhile and no longer holds the thread: the
    // refused letting go still opens it for the turn.
    const gone = run(
      [line({ id: toolsOff.sent[0].id, error: { code: -32600, message: 'thread not found: t1' } })],
      toolsOff.state,
    );
    expect(gone.sent[0].method).toBe('thread/resume');
    expect(gone.state.conversations.t1.items.some((i) => i.kind === 'note')).toBe(false);

    // Back to the defaults: the defaults' sandbox, and their tools again.
    const ended = line({ method: 'turn/completed', params: { threadId: 't1', turn: { status: 'completed' } } });
    const reset = run([ended, { type: 'permissions', threadId: 't1', permissions: null }, ask('C')], resumed.state);
    expect(reset.state.permissions).toEqual({});
    expect(reset.sent.map((l) => l.method)).toEqual(['thread/unsubscribe']);
    const back = run([line({ id: reset.sent[0].id, result: { status: 'unsubscribed' } })], reset.state);
    expect(back.sent[0].method).toBe('thread/resume');
  });

  it('opens it again when Settings’ defaults change the tools of a conversation that uses them', () => {
    const { state } = openConversation();
    const asking = run([{ type: 'permissionDefaults', permissions: p(true, true, true, true) }, ask('A')], state);
    expect(asking.sent.map((l) => l.method)).toEqual(['thread/unsubscribe']);
  });
});

describe('what the app is told of a thread’s permissions', () => {
  const offline = p(true, false, true, false);
  const attached = (defaults: ChatPermissions, own: Record<string, ChatPermissions> = {}): ChatEvent[] => [
    { type: 'permissionDefaults', permissions: defaults },
    { type: 'chatPermissions', permissions: own },
    { type: 'attached' },
    line({ id: 1, result: { data: [{ id: 't1', preview: 'Hi' }] } }),
  ];

  it.each([
    ['a new conversation on the defaults', [...attached(offline), ask('Search')], 'thread/start', undefined],
    [
      'a new conversation set offline before its first message',
      [...attached(p(true, true, true, false)), { type: 'permissions', threadId: null, permissions: offline }, ask('S')],
      'thread/start',
      offline,
    ],
    [
      'a saved conversation opened after a restart',
      [...attached(p(true, true, true, false), { t1: offline }), { type: 'open', threadId: 't1' }],
      'thread/resume',
      undefined,
    ],
  ] as Array<[string, ChatEvent[], string, ChatPermissions | undefined]>)(
    'in %s: only a new conversation’s own permissions, which the app doesn’t have yet',
    (_case, events, method, permissions) => {
      const opening = run(events).sent.find((l) => l.method === method);
      expect(opening?.permissions).toEqual(permissions);
      expect(opening?.params.config).toBeUndefined();
    },
  );
});

describe('permissions chosen for a new conversation', () => {
  it('hold from its first turn, and are stored once the agent has named the conversation', () => {
    const chosen = p(false, false, true, true);
    let state = run([
      { type: 'permissionDefaults', permissions: p(true, true, true, false) },
      { type: 'attached' },
      line({ id: 1, result: { data: [] } }),
      { type: 'permissions', threadId: null, permissions: chosen },
    ]).state;
    expect(permissionsOf(state, null)).toEqual(chosen);

    const sending = step(state, ask('Hello'));
    expect(sending.effects.some((e) => e.kind === 'savePermissions')).toBe(false);
    expect(sending.effects[0]).toMatchObject({ kind: 'send', permissions: chosen });
    const start = JSON.parse((sending.effects[0] as { line: string }).line);
    expect(start).toMatchObject({ method: 'thread/start', params: {} });

    const started = step(sending.state, line({ id: start.id, result: { thread: { id: 'new-1' } } }));
    state = started.state;
    expect(started.effects.filter((e) => e.kind !== 'send')).toEqual([
      { kind: 'savePermissions', threadId: 'new-1', permissions: chosen },
    ]);
    const turn = started.effects
      .flatMap((e) => (e.kind === 'send' ? [JSON.parse(e.line)] : []))
      .find((l) => l.method === 'turn/start');
    expect(turn.params).toMatchObject({
      approvalPolicy: 'untrusted',
      sandboxPolicy: { type: 'readOnly', networkAccess: false },
    });
    expect(state.permissions['new-1']).toEqual(chosen);
    // The next new conversation starts from the defaults again.
    expect(state.draft.permissions).toBeNull();
  });

  it('are dropped with the draft’s “Use the defaults”, and nothing is stored', () => {
    const { state } = run([
      { type: 'permissions', threadId: null, permissions: p(false, false, false, false) },
      { type: 'permissions', threadId: null, permissions: null },
    ]);
    expect(state.draft.permissions).toBeNull();
    const sending = step(state, ask('Hello'));
    const start = JSON.parse((sending.effects[0] as { line: string }).line);
    const started = step(sending.state, line({ id: start.id, result: { thread: { id: 'new-2' } } }));
    expect(started.effects.some((e) => e.kind === 'savePermissions')).toBe(false);
    expect(started.state.permissions).toEqual({});
  });
});
