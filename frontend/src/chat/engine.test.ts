import { describe, expect, it } from 'vitest';
import {
  INITIAL_STATE,
  messageWaiting,
  step,
  takesMessage,
  toolsAwaited,
  type ChatEvent,
  type ChatState,
  type Conversation,
  type Effect,
} from './engine';
import { messageInput } from './attachments';
import { readItem, type ChatItem } from './items';
import { textInput } from './protocol';

/** Runs events from a state; returns the last state and every line sent, parsed. */
function run(events: ChatEvent[], from: ChatState = INITIAL_STATE) {
  let state = from;
  const effects: Effect[] = [];
  for (const event of events) {
    const result = step(state, event);
    state = result.state;
    effects.push(...result.effects);
  }
  const sent = effects.flatMap((e) => (e.kind === 'send' ? [JSON.parse(e.line) as Record<string, unknown>] : []));
  return { state, effects, sent };
}

const line = (message: object): ChatEvent => ({ type: 'line', text: JSON.stringify(message) });
const notify = (method: string, params: object) => line({ method, params });
const ask = (text: string): ChatEvent => ({ type: 'submit', input: [textInput(text)] });

/** A page with one conversation, "t1", whose turn "turn-1" is under way. */
function turnUnderWay() {
  return run([
    { type: 'attached' },
    line({ id: 1, result: { data: [] } }),
    ask('List my files'),
    line({ id: 2, result: { thread: { id: 't1', preview: '' } } }),
    line({ id: 3, result: { turn: { id: 'turn-1', status: 'inProgress' } } }),
  ]);
}

const T = { threadId: 't1', turnId: 'turn-1' };

describe('conversation engine', () => {
  it('starts a conversation, then its turn, showing the message at once', () => {
    const { state, sent } = turnUnderWay();
    expect(sent).toEqual([
      { id: 1, method: 'thread/list', params: { limit: 50, sortKey: 'updated_at' } },
      { id: 2, method: 'thread/start', params: {} },
      {
        id: 3,
        method: 'turn/start',
        params: {
          threadId: 't1',
          input: [{ type: 'text', text: 'List my files', text_elements: [] }],
          approvalPolicy: 'on-request',
          sandboxPolicy: { type: 'workspaceWrite', networkAccess: false },
        },
      },
    ]);
    expect(state.active).toBe('t1');
    expect(state.threads).toEqual([{ id: 't1', name: null, preview: 'List my files' }]);
    const c = state.conversations.t1;
    expect(c).toMatchObject({ running: true, turnId: 'turn-1', subscribed: true });
    expect(c.items).toEqual([expect.objectContaining({ kind: 'user', text: 'List my files', local: true })]);
    expect(state.pending).toEqual({});
  });

  it('merges streamed pieces into their items, in the order the items began', () => {
    const { state } = run(
      [
        notify('item/started', {
          ...T,
          item: { type: 'userMessage', id: 'u', content: [{ type: 'text', text: 'List my files' }] },
        }),
        notify('item/reasoning/summaryTextDelta', { ...T, itemId: 'r', delta: 'Looking ', summaryIndex: 0 }),
        notify('item/reasoning/summaryTextDelta', { ...T, itemId: 'r', delta: 'around', summaryIndex: 0 }),
        notify('item/started', {
          ...T,
          item: { type: 'commandExecution', id: 'c', command: 'ls', cwd: '/w', status: 'inProgress' },
        }),
        notify('item/agentMessage/delta', { ...T, itemId: 'a', delta: 'Hello' }),
        notify('item/commandExecution/outputDelta', { ...T, itemId: 'c', delta: 'a.txt\n' }),
        notify('item/commandExecution/outputDelta', { ...T, itemId: 'c', delta: 'b.txt\n' }),
        notify('item/completed', {
          ...T,
          item: {
            type: 'commandExecution',
            id: 'c',
            command: 'ls',
            status: 'completed',
            exitCode: 0,
            aggregatedOutput: null,
          },
        }),
        notify('item/agentMessage/delta', { ...T, itemId: 'a', delta: ' there.' }),
        notify('item/started', {
          ...T,
          item: {
            type: 'mcpToolCall',
            id: 'm',
            server: 'web',
            tool: 'search',
            status: 'inProgress',
            arguments: { q: 'x' },
          },
        }),
        notify('item/mcpToolCall/progress', { ...T, itemId: 'm', message: 'fetching' }),
        notify('item/completed', {
          ...T,
          item: {
            type: 'mcpToolCall',
            id: 'm',
            server: 'web',
            tool: 'search',
            status: 'completed',
            result: { content: [{ type: 'text', text: 'found' }] },
          },
        }),
        notify('item/started', {
          threadId: 'someone-elses',
          turnId: 'x',
          item: { type: 'agentMessage', id: 'z', text: 'not ours' },
        }),
      ],
      turnUnderWay().state,
    );
    const items = state.conversations.t1.items;
    expect(items.map((i) => [i.kind, i.id])).toEqual([
      ['user', 'u'],
      ['reasoning', 'r'],
      ['command', 'c'],
      ['agent', 'a'],
      ['tool', 'm'],
    ]);
    expect(items[0]).toMatchObject({ local: false, text: 'List my files' });
    expect(items[1]).toMatchObject({ summary: ['Looking around'] });
    // Output streamed before a completion without aggregated output is kept.
    expect(items[2]).toMatchObject({ status: 'completed', exitCode: 0, output: 'a.txt\nb.txt\n' });
    expect(items[3]).toMatchObject({ text: 'Hello there.', done: false });
    expect(items[4]).toMatchObject({ result: 'found', progress: null, arguments: '{\n  "q": "x"\n}' });
    expect(state.conversations['someone-elses']).toBeUndefined();
  });

  it('turns an approval request into a card, answers it with a reply line, and drops it once resolved', () => {
    const request = line({
      id: 0,
      method: 'item/commandExecution/requestApproval',
      params: { ...T, itemId: 'c', command: "/bin/bash -lc 'rm x'", cwd: '/w', reason: 'cleanup' },
    });
    const asked = run(
      [request, line({ id: '0', method: 'item/fileChange/requestApproval', params: { ...T, itemId: 'f' } })],
      turnUnderWay().state,
    );
    expect(asked.state.approvals).toEqual([
      expect.objectContaining({
        key: '0',
        kind: 'command',
        command: "/bin/bash -lc 'rm x'",
        cwd: '/w',
        reason: 'cleanup',
        sent: null,
      }),
      // The string id "0" is another request than the number 0.
      expect.objectContaining({ key: '"0"', kind: 'fileChange', itemId: 'f' }),
    ]);

    const answered = run([{ type: 'answer', key: '0', choice: 'accept', result: { decision: 'accept' } }], asked.state);
    expect(answered.sent).toEqual([{ id: 0, result: { decision: 'accept' } }]);
    expect(answered.state.approvals[0].sent).toBe('accept');
    // A second click sends nothing more.
    expect(run([{ type: 'answer', key: '0', choice: 'decline', result: {} }], answered.state).sent).toEqual([]);

    const failed = run([{ type: 'sendFailed', effect: answered.effects[0], message: 'link stopped' }], answered.state);
    expect(failed.state.approvals[0]).toMatchObject({ sent: null, error: 'link stopped' });

    const resolved = run([notify('serverRequest/resolved', { threadId: 't1', requestId: 0 })], answered.state);
    expect(resolved.state.approvals.map((a) => a.key)).toEqual(['"0"']);
  });

  it.each([
    // A turn that answered nothing says so.
    ['completed', {}, [{ kind: 'note', tone: 'empty', message: null }]],
    ['interrupted', {}, [{ kind: 'note', tone: 'stopped', message: null }]],
    [
      'failed',
      { error: { message: 'unexpected status 401' } },
      [{ kind: 'note', tone: 'failed', message: 'unexpected status 401' }],
    ],
  ])('ends a %s turn and closes its open questions', (status, extra, notes) => {
    const { state } = run(
      [
        line({ id: 7, method: 'item/commandExecution/requestApproval', params: { ...T, command: 'ls' } }),
        notify('turn/completed', { threadId: 't1', turn: { id: 'turn-1', status, ...extra } }),
      ],
      turnUnderWay().state,
    );
    const c = state.conversations.t1;
    expect(c).toMatchObject({ running: false, turnId: null });
    expect(c.items.slice(1)).toEqual(notes.map((n) => expect.objectContaining(n)));
    expect(state.approvals).toEqual([]);
  });

  it('shows retries while the turn goes on, and a final error once', () => {
    const retrying = run(
      [notify('error', { ...T, error: { message: 'Reconnecting... 1/1' }, willRetry: true })],
      turnUnderWay().state,
    );
    expect(retrying.state.conversations.t1).toMatchObject({ running: true, retrying: 'Reconnecting... 1/1' });

    const { state } = run(
      [
        notify('error', { ...T, error: { message: 'unexpected status 401' }, willRetry: false }),
        notify('turn/completed', {
          threadId: 't1',
          turn: { id: 'turn-1', status: 'failed', error: { message: 'unexpected status 401' } },
        }),
      ],
      retrying.state,
    );
    expect(state.conversations.t1.items.filter((i) => i.kind === 'note')).toEqual([
      expect.objectContaining({ tone: 'failed', message: 'unexpected status 401' }),
    ]);
    expect(state.conversations.t1.retrying).toBeNull();
  });

  it('says in the conversation which tool server did not start, once per opening of the thread', () => {
    const status = (threadId: string | null, name: string, state: string) =>
      notify('mcpServer/startupStatus/updated', { threadId, name, status: state, error: 'timed out after 30 seconds' });
    const downs = (c: Conversation) => c.items.filter((i) => i.kind === 'toolDown');
    const { state } = run(
      [
        status('t1', 'documents', 'starting'),
        status('t1', 'web', 'ready'),
        status('t1', 'documents', 'failed'),
        status('t1', 'documents', 'failed'),
        status('t1', 'notes', 'failed'),
        // A listing's own start, and a conversation the page doesn't hold.
        status(null, 'mail', 'failed'),
        status('elsewhere', 'mail', 'failed'),
      ],
      turnUnderWay().state,
    );
    expect(downs(state.conversations.t1)).toEqual([
      { kind: 'toolDown', id: 'toolDown:documents', server: 'documents' },
      { kind: 'toolDown', id: 'toolDown:notes', server: 'notes' },
    ]);
    expect(state.conversations.t1.running).toBe(true);
    expect(Object.keys(state.conversations)).toEqual(['t1']);

    // Opened again, the thread starts its servers again: the old word goes,
    // and one that fails while the thread is being opened outlives the read turns.
    const ended = notify('turn/completed', { threadId: 't1', turn: { id: 'turn-1', status: 'completed' } });
    const reopened = run(
      [
        ended,
        { type: 'status', payload: { state: 'exited', code: 0, stderr_tail: '' } },
        { type: 'open', threadId: 't1' },
      ],
      state,
    );
    expect(downs(reopened.state.conversations.t1)).toEqual([]);
    expect(reopened.sent.map((m) => m.method)).toEqual(['thread/resume']);
    const turn = { id: 'turn-1', status: 'completed', items: [{ type: 'agentMessage', id: 'a', text: 'Done.' }] };
    const opened = run(
      [
        status('t1', 'web', 'failed'),
        line({ id: reopened.sent[0].id, result: { thread: { id: 't1' }, initialTurnsPage: { data: [turn] } } }),
      ],
      reopened.state,
    );
    expect(opened.state.conversations.t1.items.map((i) => i.kind)).toEqual(['agent', 'toolDown']);
    expect(downs(opened.state.conversations.t1)).toEqual([expect.objectContaining({ server: 'web' })]);
  });

  it('reports the exit with its stderr tail and resumes the conversation before the next turn', () => {
    const exited = run(
      [
        line({ id: 7, method: 'item/commandExecution/requestApproval', params: { ...T, command: 'ls' } }),
        { type: 'status', payload: { state: 'exited', code: 101, stderr_tail: 'thread main panicked' } },
      ],
      turnUnderWay().state,
    );
    expect(exited.state.link).toEqual({ kind: 'exited', code: 101, stderrTail: 'thread main panicked' });
    expect(exited.state.approvals).toEqual([]);
    expect(exited.state.conversations.t1).toMatchObject({ running: false, subscribed: false });
    expect(exited.state.conversations.t1.items.at(-1)).toMatchObject({ kind: 'note', tone: 'exited' });

    const next = run(
      [ask('Again'), line({ id: 4, result: { thread: { id: 't1' }, initialTurnsPage: { data: [], nextCursor: null } } })],
      exited.state,
    );
    expect(next.sent.map((m) => [m.id, m.method])).toEqual([
      [4, 'thread/resume'],
      [5, 'turn/start'],
    ]);
    expect(next.state.conversations.t1).toMatchObject({ running: true, subscribed: true, loading: false });
  });

  it('opens the thread again and sends the turn once more when the agent, started again, no longer holds it', () => {
    const ended = notify('turn/completed', { threadId: 't1', turn: { id: 'turn-1', status: 'completed' } });
    const refused = run(
      [ended, ask('Again'), line({ id: 4, error: { code: -32600, message: 'thread not found: t1' } })],
      turnUnderWay().state,
    );
    expect(refused.sent.map((m) => [m.id, m.method])).toEqual([
      [4, 'turn/start'],
      [5, 'thread/resume'],
    ]);
    expect(refused.state.conversations.t1.items.filter((i) => i.kind === 'note' && i.tone === 'failed')).toEqual([]);
    const opened = line({ id: 5, result: { thread: { id: 't1' }, initialTurnsPage: { data: [], nextCursor: null } } });
    const again = run([opened], refused.state);
    expect(again.sent.map((m) => m.method)).toEqual(['turn/start']);
    expect(again.state.conversations.t1.items.filter((i) => i.kind === 'user' && i.text === 'Again')).toHaveLength(1);
    // Refused a second time: said, not sent again.
    const id = again.sent[0].id as number;
    const twice = run([line({ id, error: { code: -32600, message: 'thread not found: t1' } })], again.state);
    expect(twice.sent).toEqual([]);
    expect(twice.state.conversations.t1.items.at(-1)).toMatchObject({ kind: 'note', tone: 'failed' });
  });

  // The relay answered what the old agent had before it said it was gone; a
  // turn still waiting then goes to the next agent, whichever way it ended.
  const told = (i: ChatItem) => i.kind === 'note' && ['restarted', 'exited', 'failed'].includes(i.tone);
  it.each([
    ['restarted for new settings', null],
    ['thread main panicked', 101],
  ])('answers a message sent as the agent went away (%s) once the next one opened its thread', (tail, code) => {
    const ended = notify('turn/completed', { threadId: 't1', turn: { id: 'turn-1', status: 'completed' } });
    const gone: ChatEvent = { type: 'status', payload: { state: 'exited', code, stderr_tail: tail } };
    const sent = run([ended, ask('Again'), gone], turnUnderWay().state);
    expect(sent.state.conversations.t1).toMatchObject({ running: true, subscribed: false });
    expect(sent.state.conversations.t1.items.filter(told)).toEqual([]);

    const refused = run([line({ id: 4, error: { code: -32600, message: 'thread not found: t1' } })], sent.state);
    expect(refused.sent).toMatchObject([{ id: 5, method: 'thread/resume', params: { threadId: 't1' } }]);
    const opened = line({ id: 5, result: { thread: { id: 't1' }, initialTurnsPage: { data: [], nextCursor: null } } });
    const again = run([opened], refused.state);
    expect(again.sent).toMatchObject([{ method: 'turn/start', params: { input: [{ text: 'Again' }] } }]);
    const c = again.state.conversations.t1;
    expect(c).toMatchObject({ running: true, subscribed: true });
    expect(c.items.filter((i) => i.kind === 'user' && i.text === 'Again')).toHaveLength(1);
    expect(c.items.filter(told)).toEqual([]);
  });

  it('sends a message sent as the conversation opens again once it is open, and takes no second one meanwhile', () => {
    const ended = notify('turn/completed', { threadId: 't1', turn: { id: 'turn-1', status: 'completed' } });
    const opening = run([ended, { type: 'attached' }], turnUnderWay().state);
    const resume = opening.sent.find((m) => m.method === 'thread/resume')!;
    expect(opening.state.conversations.t1).toMatchObject({ loading: true });
    expect(takesMessage(opening.state)).toBe(true);
    const waiting = run([ask('While it opens')], opening.state);
    expect(waiting.sent).toEqual([]);
    expect(takesMessage(waiting.state)).toBe(false);
    // The window doesn't attach again meanwhile: that would drop the resume and the message with it.
    expect([messageWaiting(opening.state), messageWaiting(waiting.state)]).toEqual([false, true]);
    const opened = run(
      [
        ask('Dropped: the box keeps it'),
        line({ id: resume.id, result: { thread: { id: 't1' }, initialTurnsPage: { data: [], nextCursor: null } } }),
      ],
      waiting.state,
    );
    expect(opened.sent).toMatchObject([{ method: 'turn/start', params: { input: [{ text: 'While it opens' }] } }]);
    expect(opened.state.conversations.t1.items.filter((i) => i.kind === 'user')).toMatchObject([
      { text: 'While it opens' },
    ]);
  });

  it('keeps opening a conversation whose resume the next agent answers', () => {
    const gone: ChatEvent = { type: 'status', payload: { state: 'exited', code: null, stderr_tail: 'restarted' } };
    const opening = run([{ type: 'attached' }, { type: 'open', threadId: 't9' }, gone]);
    expect(opening.state.conversations.t9).toMatchObject({ loading: true });
    const resume = opening.sent.find((m) => m.method === 'thread/resume')!;
    const opened = run(
      [line({ id: resume.id, result: { thread: { id: 't9' }, initialTurnsPage: { data: [], nextCursor: null } } })],
      opening.state,
    );
    expect(opened.state.conversations.t9).toMatchObject({ loading: false, subscribed: true });
  });

  it('tells a restart for new settings from a crash', () => {
    const { state } = run(
      [{ type: 'status', payload: { state: 'exited', code: null, stderr_tail: 'restarted for new settings' } }],
      turnUnderWay().state,
    );
    expect(state.conversations.t1.items.at(-1)).toMatchObject({ kind: 'note', tone: 'restarted' });
  });

  it('interrupts a turn once the app-server has named it', () => {
    const early = run([
      { type: 'attached' },
      ask('Go'),
      line({ id: 2, result: { thread: { id: 't1' } } }),
      { type: 'interrupt' },
    ]);
    expect(early.sent.map((m) => m.method)).toEqual(['thread/list', 'thread/start', 'turn/start']);
    expect(early.state.conversations.t1.stopping).toBe(true);

    const named = run(
      [notify('turn/started', { threadId: 't1', turn: { id: 'turn-9' } }), { type: 'interrupt' }],
      early.state,
    );
    expect(named.sent).toEqual([{ id: 4, method: 'turn/interrupt', params: { threadId: 't1', turnId: 'turn-9' } }]);
  });

  it('opens a stored conversation with its turns in order, or says why it cannot', () => {
    const opened = run([{ type: 'open', threadId: 'old' }]);
    const page = { limit: 50, sortDirection: 'desc', itemsView: 'full' };
    expect(opened.sent).toEqual([
      { id: 1, method: 'thread/resume', params: { threadId: 'old', excludeTurns: true, initialTurnsPage: page } },
      { id: 2, method: 'thread/turns/list', params: { threadId: 'old', ...page } },
    ]);
    expect(opened.state.conversations.old.loading).toBe(true);

    const turn = (id: string, text: string, status = 'completed') => ({
      id,
      status,
      items: [{ type: 'agentMessage', id: `${id}-a`, text }],
    });
    const texts = (c: Conversation) => c.items.map((i) => (i.kind === 'agent' ? i.text : i.kind));

    // The listed turns show while the agent still resumes; the resume's page
    // replaces them, and a list that comes after it changes nothing.
    const listed = run([line({ id: 2, result: { data: [turn('b', 'second'), turn('a', 'first')] } })], opened.state);
    expect(listed.state.conversations.old).toMatchObject({ loading: true, subscribed: false });
    expect(texts(listed.state.conversations.old)).toEqual(['first', 'second']);
    const resumed = run(
      [
        line({
          id: 1,
          result: { thread: { id: 'old' }, initialTurnsPage: { data: [turn('c', 'third'), turn('b', 'second')] } },
        }),
        line({ id: 2, result: { data: [turn('a', 'first')] } }),
      ],
      listed.state,
    );
    expect(resumed.state.conversations.old).toMatchObject({ loading: false, subscribed: true });
    expect(texts(resumed.state.conversations.old)).toEqual(['second', 'third']);
    const late = run([line({ id: 2, result: { data: [turn('a', 'first')] } })], resumed.state);
    expect(texts(late.state.conversations.old)).toEqual(['second', 'third']);
    const { state } = run(
      [
        line({
          id: 1,
          result: {
            thread: { id: 'old', name: 'Taxes' },
            initialTurnsPage: { data: [turn('b', 'second', 'interrupted'), turn('a', 'first')] },
          },
        }),
      ],
      { ...opened.state, threads: [{ id: 'old', name: null, preview: 'p' }] },
    );
    expect(state.conversations.old.items.map((i) => (i.kind === 'agent' ? i.text : i.kind))).toEqual([
      'first',
      'second',
      'note',
    ]);
    expect(state.threads[0].name).toBe('Taxes');

    const gone = run(
      [line({ id: 1, error: { code: -32600, message: 'no rollout found for thread id old' } })],
      opened.state,
    );
    expect(gone.state.conversations.old).toMatchObject({ loading: false });
    expect(gone.state.conversations.old.items).toEqual([
      expect.objectContaining({ tone: 'failed', message: 'no rollout found for thread id old' }),
    ]);
    // The list's own refusal adds nothing: the resume says what went wrong.
    const refused = run([line({ id: 2, error: { code: -32600, message: 'no rollout found' } })], gone.state);
    expect(refused.state.conversations.old.items).toHaveLength(1);
  });

  it('says so when a turn ends without any answer text, live or stored', () => {
    const under = turnUnderWay();
    const completed = notify('turn/completed', { threadId: 't1', turn: { id: 'turn-1', status: 'completed' } });
    const empty = run(
      [notify('item/completed', { ...T, item: { type: 'agentMessage', id: 'a', text: ' ' } }), completed],
      under.state,
    );
    expect(empty.state.conversations.t1.items.at(-1)).toMatchObject({ kind: 'note', tone: 'empty' });
    const answered = run([notify('item/agentMessage/delta', { ...T, itemId: 'a', delta: 'Hi' }), completed], under.state);
    expect(answered.state.conversations.t1.items.map((i) => i.kind)).toEqual(['user', 'agent']);

    const opened = run([{ type: 'open', threadId: 'old' }]);
    const user = { type: 'userMessage', id: 'u', content: [{ type: 'text', text: 'hi' }] };
    const { state } = run(
      [
        line({
          id: 1,
          result: {
            thread: { id: 'old' },
            initialTurnsPage: { data: [{ id: 'a', status: 'completed', items: [user] }] },
          },
        }),
      ],
      opened.state,
    );
    expect(state.conversations.old.items.map((i) => (i.kind === 'note' ? i.tone : i.kind))).toEqual(['user', 'empty']);
  });

  it('shows the files of a message as chips, in its echo and as the agent gives it back', () => {
    const input = messageInput('Summarise this', [
      { id: 'f', name: 'notes "v2".txt', kind: 'text', content: 'line one\nline two', size: 17 },
      { id: 'g', name: 'report.pdf', kind: 'document', content: '/w/report.pdf', size: 900 },
    ]);
    const sent = run([{ type: 'attached' }, { type: 'submit', input }]);
    const echo = sent.state.draft.turn?.echo;
    const files = [
      { name: 'notes "v2".txt', kind: 'text', size: 17 },
      { name: 'report.pdf', kind: 'document', size: null },
    ];
    expect(echo).toMatchObject({ text: 'Summarise this', files });
    const stored = readItem({ type: 'userMessage', id: 'u', content: input }, true);
    expect(stored).toMatchObject({ kind: 'user', text: 'Summarise this', files });
  });

  it('names the model the page shows in every turn: its own choice while offered, else the default', () => {
    const models = {
      type: 'models',
      choices: {
        options: [
          { id: 'local', name: 'Local', slug: 'zqv-precise', vision: false, state: 'ready' },
          { id: 'ab12cd34', name: 'Remote', slug: 'zqv-m-ab12cd34', vision: true, state: 'ready' },
        ],
        defaultId: 'local',
      },
    } as const;
    const started = line({ id: 2, result: { thread: { id: 't1' } } });
    // Before the runtime lists its models there is nothing to name: the agent's own default applies.
    const early = run([{ type: 'attached' }, ask('Hi'), started]);
    expect(early.sent.at(-1)?.params).not.toHaveProperty('model');
    // Without a choice the default is named: the agent's own may lag behind the runtime's.
    const plain = run([models, { type: 'attached' }, ask('Hi'), started]);
    expect(plain.sent.at(-1)).toMatchObject({ method: 'turn/start', params: { model: 'zqv-precise' } });

    const { state, effects, sent } = run([
      models,
      { type: 'attached' },
      { type: 'chooseModel', model: 'ab12cd34' },
      ask('Hi'),
      started,
    ]);
    expect(sent.at(-1)).toMatchObject({ method: 'turn/start', params: { model: 'zqv-m-ab12cd34' } });
    expect(effects).toContainEqual({ kind: 'saveModel', threadId: 't1', model: 'ab12cd34' });
    expect(state.chatModels).toEqual({ t1: 'ab12cd34' });

    // A model the runtime no longer offers gives way to the default.
    const later = run(
      [
        { type: 'models', choices: { options: models.choices.options.slice(0, 1), defaultId: 'local' } },
        notify('turn/completed', { threadId: 't1', turn: { status: 'completed' } }),
        ask('Again'),
      ],
      state,
    );
    expect(later.sent.at(-1)).toMatchObject({ method: 'turn/start', params: { model: 'zqv-precise' } });
  });

  it('lists the conversations again when a turn ends in one it does not know', () => {
    const { state } = turnUnderWay();
    const lists = (events: ChatEvent[]) => run(events, state).sent.filter((m) => m.method === 'thread/list').length;
    // Started elsewhere, e.g. from a chat app: only now is it stored and listed.
    expect(lists([notify('turn/completed', { threadId: 'chat-1', turn: { status: 'completed' } })])).toBe(1);
    expect(lists([notify('turn/completed', { threadId: 't1', turn: { status: 'completed' } })])).toBe(0);
    const { state: listed } = run(
      [
        notify('turn/completed', { threadId: 'chat-1', turn: { status: 'completed' } }),
        line({ id: 4, result: { data: [{ id: 'chat-1', name: 'Telegram · Ana', preview: 'Hi' }] } }),
      ],
      state,
    );
    expect(listed.threads.map((t) => t.id)).toEqual(['t1', 'chat-1']);
  });

  it('lists a conversation begun elsewhere as soon as it asks something, by its name', () => {
    const { state } = turnUnderWay();
    const asked = run(
      [line({ id: 5, method: 'mcpServer/elicitation/request', params: { threadId: 'chat-1', serverName: 'mail' } })],
      state,
    );
    expect(asked.state.threads.map((t) => t.id)).toEqual(['chat-1', 't1']);
    expect(asked.sent).toEqual([{ id: 4, method: 'thread/read', params: { threadId: 'chat-1' } }]);
    // Its name comes with the read; a list that doesn't have it yet keeps it while it asks.
    const named = run(
      [
        line({ id: 4, result: { thread: { id: 'chat-1', name: 'Telegram · Ana', preview: 'Hi' } } }),
        { type: 'refreshThreads' },
        line({ id: 5, result: { data: [{ id: 't1', preview: 'List my files' }] } }),
      ],
      asked.state,
    );
    expect(named.state.threads).toEqual([
      { id: 'chat-1', name: 'Telegram · Ana', preview: 'Hi' },
      expect.objectContaining({ id: 't1' }),
    ]);
    // A second question of a listed conversation reads nothing more.
    const again = run(
      [line({ id: 6, method: 'item/commandExecution/requestApproval', params: { threadId: 'chat-1' } })],
      named.state,
    );
    expect(again.sent).toEqual([]);
  });

  it('ignores lines it cannot read and answers nobody asked for', () => {
    const { state } = turnUnderWay();
    for (const text of [
      'not json',
      '[1,2]',
      '{"id":99,"result":{}}',
      '{"method":"item/started","params":{"threadId":"t1","item":{"type":"hookPrompt","id":"h"}}}',
    ]) {
      expect(step(state, { type: 'line', text }).state.conversations).toEqual(state.conversations);
    }
  });
});

describe('tool servers a turn waits for', () => {
  const status = (name: string, state: string, threadId: string | null = 't1') =>
    notify('mcpServer/startupStatus/updated', {
      threadId,
      name,
      status: state,
      error: state === 'failed' ? `MCP client for \`${name}\` timed out after 6 seconds.` : null,
    });
  const downs = (state: ChatState) => state.conversations.t1?.items.filter((i) => i.kind === 'toolDown') ?? [];
  /** The page asks its first question; the conversation it starts is "t1". */
  const asked = () => run([{ type: 'attached' }, line({ id: 1, result: { data: [] } }), ask('hi')]).state;
  const started = line({ id: 2, result: { thread: { id: 't1', preview: '' } } });
  const turnNamed = line({ id: 3, result: { turn: { id: 'turn-1', status: 'inProgress' } } });
  const turnStarted = notify('turn/started', { threadId: 't1', turn: { id: 'turn-1', status: 'inProgress' } });
  const messageBack = notify('item/started', {
    ...T,
    item: { type: 'userMessage', id: 'u', content: [{ type: 'text', text: 'hi' }] },
  });
  const answered = notify('item/completed', { ...T, item: { type: 'agentMessage', id: 'a', text: 'Hello.' } });
  const ended = notify('turn/completed', { threadId: 't1', turn: { id: 'turn-1', status: 'completed' } });

  it('names a server while the turn waits for it, and it only', () => {
    let { state } = run([status('sleeper', 'starting'), started, status('documents', 'starting')], asked());
    // The draft's statuses come with the thread's id before the page learns it.
    expect(toolsAwaited(state, 't1')).toEqual(['sleeper', 'documents']);
    ({ state } = run([turnNamed, turnStarted, status('documents', 'ready')], state));
    expect(toolsAwaited(state, 't1')).toEqual(['sleeper']);
    expect(toolsAwaited(state, null)).toEqual([]);
    ({ state } = run([status('sleeper', 'failed')], state));
    expect(toolsAwaited(state, 't1')).toEqual([]);
    expect(downs(state)).toEqual([{ kind: 'toolDown', id: 'toolDown:sleeper', server: 'sleeper' }]);
    ({ state } = run([messageBack, answered, ended], state));
    expect(state.conversations.t1.items.map((i) => i.kind)).toEqual(['user', 'toolDown', 'agent']);
    // Not running, a conversation waits for nothing.
    ({ state } = run([status('documents', 'starting')], state));
    expect(toolsAwaited(state, 't1')).toEqual([]);
  });

  it('says a server couldn’t start once, whatever order its lines and the turn’s come in', () => {
    const turn = [started, turnNamed, turnStarted, messageBack, answered, ended];
    for (let s = 0; s <= turn.length; s++) {
      for (let f = s; f <= turn.length; f++) {
        const order = [...turn];
        order.splice(f, 0, status('sleeper', 'failed'));
        order.splice(s, 0, status('sleeper', 'starting'));
        const { state } = run(order, asked());
        const where = `starting before line ${s}, failed before line ${f}`;
        expect(downs(state), where).toEqual([{ kind: 'toolDown', id: 'toolDown:sleeper', server: 'sleeper' }]);
        expect(state.conversations.t1.running, where).toBe(false);
        expect(toolsAwaited(state, 't1'), where).toEqual([]);
      }
    }
  });

  it('says a server still starting when the turn goes on is late for it, and later that it failed', () => {
    const waiting = run([started, turnNamed, status('documents', 'starting'), turnStarted], asked()).state;
    expect(toolsAwaited(waiting, 't1')).toEqual(['documents']);

    const late = run([messageBack, answered], waiting).state;
    expect(toolsAwaited(late, 't1')).toEqual([]);
    const word = { kind: 'toolDown', id: 'toolDown:documents', server: 'documents', late: true };
    expect(downs(late)).toEqual([word]);
    // Ready after all: the turn went on without it, and the next turn has it.
    const ready = run([status('documents', 'ready'), ended, ask('again')], late).state;
    expect(downs(ready)).toEqual([word]);
    expect(toolsAwaited(ready, 't1')).toEqual([]);
    // Failed after all: the word says so.
    const failed = run([status('documents', 'failed')], late).state;
    expect(downs(failed)).toEqual([{ kind: 'toolDown', id: 'toolDown:documents', server: 'documents' }]);
  });

  it('keeps the starts of other threads only while a conversation is being started, and none past the agent', () => {
    const { state } = run(
      [status('mail', 'failed', 'elsewhere'), status('web', 'starting', 'elsewhere'), started],
      asked(),
    );
    expect(Object.keys(state.toolStarts)).toEqual([]);
    expect(run([status('mail', 'failed', 'elsewhere')], state).state.toolStarts).toEqual({});
    const waiting = run([status('sleeper', 'starting'), turnNamed], state).state;
    expect(toolsAwaited(waiting, 't1')).toEqual(['sleeper']);
    const exited = run([{ type: 'status', payload: { state: 'exited', code: 0, stderr_tail: '' } }], waiting).state;
    expect(exited.toolStarts).toEqual({});
  });

  it('names the servers of a conversation opened again for a message while its turn waits', () => {
    const before = run([messageBack, answered, ended], run([started, turnNamed], asked()).state).state;
    const closed = run(
      [{ type: 'status', payload: { state: 'exited', code: 0, stderr_tail: '' } }, ask('again')],
      before,
    );
    expect(closed.sent.map((m) => m.method)).toEqual(['thread/resume']);
    const resumeId = closed.sent[0].id;
    const { state } = run(
      [
        status('sleeper', 'starting'),
        line({ id: resumeId, result: { thread: { id: 't1' }, initialTurnsPage: { data: [] } } }),
        line({ id: Number(resumeId) + 1, result: { turn: { id: 'turn-2', status: 'inProgress' } } }),
      ],
      closed.state,
    );
    expect(state.conversations.t1.running).toBe(true);
    expect(toolsAwaited(state, 't1')).toEqual(['sleeper']);
    expect(downs(run([status('sleeper', 'failed')], state).state)).toEqual([
      { kind: 'toolDown', id: 'toolDown:sleeper', server: 'sleeper' },
    ]);
  });
});
