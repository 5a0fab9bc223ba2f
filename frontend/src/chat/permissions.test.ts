import { describe, expect, it } from 'vitest';
import { INITIAL_STATE, permissionsOf, step, type ChatEvent, type ChatState } from './engine';
import { defaultPermissions, threadConfig, turnPolicy, type ChatPermissions } from './permissions';
import { textInput } from './protocol';

const p = (changeFiles: boolean, online: boolean, tools: boolean, askTools: boolean): ChatPermissions => ({
  changeFiles,
  online,
  tools,
  askTools,
});

function run(events: ChatEvent[], from: ChatState = INITIAL_STATE) {
  let state = from;
  const sent: Array<{ id: number; method: string; params: Record<string, unknown> }> = [];
  for (const event of events) {
    const result = step(state, event);
    state = result.state;
    for (const effect of result.effects) if (effect.kind === 'send') sent.push(JSON.parse(effect.line));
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

  it('switches the apps off without tools, and changes how they ask only where the conversation differs from the defaults', () => {
    const servers = ['web', 'mail', 'documents', 'schedule', 'zq-echo', 'bad.name'];
    const defaults = p(true, true, true, false);
    expect(threadConfig(p(true, true, false, false), servers, defaults)).toEqual({
      'mcp_servers.web.enabled': false,
      'mcp_servers.mail.enabled': false,
      'mcp_servers.zq-echo.enabled': false,
    });
    // Like the defaults: each server as the agent's configuration has it.
    expect(threadConfig(defaults, servers, defaults)).toEqual({});
    expect(threadConfig(p(false, true, true, true), servers, defaults)).toEqual({
      'mcp_servers.web.default_tools_approval_mode': 'prompt',
      'mcp_servers.mail.default_tools_approval_mode': 'prompt',
      'mcp_servers.zq-echo.default_tools_approval_mode': 'prompt',
    });
    expect(threadConfig(p(true, true, true, false), ['web', 'mail'], p(true, true, true, true))).toEqual({
      'mcp_servers.web.default_tools_approval_mode': 'approve',
      'mcp_servers.mail.default_tools_approval_mode': 'approve',
    });
  });

  it('switches the web server off, and only it, where the conversation may not go online', () => {
    const servers = ['web', 'mail', 'zq-echo'];
    // Also when the defaults themselves stay offline: nothing else would stop a search.
    expect(threadConfig(p(true, false, true, false), servers, p(true, false, true, false))).toEqual({
      'mcp_servers.web.enabled': false,
    });
    expect(threadConfig(p(true, false, true, true), servers, p(true, true, true, false))).toEqual({
      'mcp_servers.web.enabled': false,
      'mcp_servers.mail.default_tools_approval_mode': 'prompt',
      'mcp_servers.zq-echo.default_tools_approval_mode': 'prompt',
    });
  });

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
  /** The page knows two tool servers, and conversation t1 is open and idle. */
  function openConversation(own?: ChatPermissions) {
    return run([
      { type: 'toolServers', names: ['web', 'mail'] },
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
    expect(sent[1]).toMatchObject({
      method: 'thread/resume',
      params: { threadId: 't1', config: { 'mcp_servers.web.enabled': false, 'mcp_servers.mail.enabled': false } },
    });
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
    expect(reopened.sent[0].method).toBe('thread/resume');
    expect(reopened.sent[0].params.config).toEqual({
      'mcp_servers.web.enabled': false,
      'mcp_servers.mail.enabled': false,
    });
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
    // Given the agent's configuration back with an override that changes nothing.
    expect(back.sent[0].params.config).toEqual({ 'mcp_servers.web.default_tools_approval_mode': 'approve' });
  });
});

describe('the web server and “Go online”', () => {
  const offline = p(true, false, true, false);
  const WEB_OFF = { 'mcp_servers.web.enabled': false };
  const attached = (defaults: ChatPermissions, own: Record<string, ChatPermissions> = {}): ChatEvent[] => [
    { type: 'toolServers', names: ['web', 'mail'] },
    { type: 'permissionDefaults', permissions: defaults },
    { type: 'chatPermissions', permissions: own },
    { type: 'attached' },
    line({ id: 1, result: { data: [{ id: 't1', preview: 'Hi' }] } }),
  ];

  it.each([
    ['a new conversation on the defaults', [...attached(offline), ask('Search')], 'thread/start'],
    [
      'a new conversation set offline before its first message',
      [...attached(p(true, true, true, false)), { type: 'permissions', threadId: null, permissions: offline }, ask('S')],
      'thread/start',
    ],
    [
      'a saved conversation opened after a restart',
      [...attached(p(true, true, true, false), { t1: offline }), { type: 'open', threadId: 't1' }],
      'thread/resume',
    ],
  ] as Array<[string, ChatEvent[], string]>)('is off in %s', (_case, events, method) => {
    const { sent } = run(events);
    const opening = sent.find((l) => l.method === method);
    expect(opening?.params.config).toEqual(WEB_OFF);
  });

  it('goes off in an open conversation whose switch goes off, which is opened again before its next turn', () => {
    const open = run([
      ...attached(p(true, true, true, false)),
      { type: 'open', threadId: 't1' },
      line({ id: 2, result: { thread: { id: 't1' }, initialTurnsPage: { data: [] } } }),
    ]);
    const off = run([{ type: 'permissions', threadId: 't1', permissions: offline }, ask('Search')], open.state);
    expect(off.sent.map((l) => l.method)).toEqual(['thread/unsubscribe']);
    const reopened = run([line({ id: off.sent[0].id, result: { status: 'unsubscribed' } })], off.state);
    expect(reopened.sent[0]).toMatchObject({ method: 'thread/resume', params: { config: WEB_OFF } });
  });
});

describe('permissions chosen for a new conversation', () => {
  it('hold from its first turn, and are stored once the agent has named the conversation', () => {
    const chosen = p(false, false, true, true);
    let state = run([
      { type: 'toolServers', names: ['web', 'mail'] },
      { type: 'permissionDefaults', permissions: p(true, true, true, false) },
      { type: 'attached' },
      line({ id: 1, result: { data: [] } }),
      { type: 'permissions', threadId: null, permissions: chosen },
    ]).state;
    expect(permissionsOf(state, null)).toEqual(chosen);

    const sending = step(state, ask('Hello'));
    expect(sending.effects.some((e) => e.kind === 'savePermissions')).toBe(false);
    const start = JSON.parse((sending.effects[0] as { line: string }).line);
    expect(start).toMatchObject({
      method: 'thread/start',
      params: {
        config: {
          'mcp_servers.web.enabled': false,
          'mcp_servers.mail.default_tools_approval_mode': 'prompt',
        },
      },
    });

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
