import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { App } from '../app/App';
import type { FakeBackend } from '../fakeBackend';
import { defaultStatus, LOCAL_CHOICE } from '../runtime/fakeRuntime';
import { callsOf, failingOn, renderWithFake } from '../test/render';

const sent = (fake: FakeBackend) =>
  callsOf(fake, 'codex_send').map((c) => JSON.parse(String(c.args.line)) as Record<string, unknown>);

async function renderPage(options: Parameters<typeof renderWithFake>[1] = {}) {
  const user = userEvent.setup();
  const view = renderWithFake(<App />, { codexDelayMs: 0, ...options });
  // The chat shows once the runtime's first status says the model is ready.
  const box = await screen.findByRole('textbox', { name: 'Message' });
  return { user, box, ...view };
}

describe('conversation page', () => {
  it('holds a whole turn through the relay: streamed reply, approval, output', async () => {
    const { user, box, fake } = await renderPage();
    fireEvent.change(box, { target: { value: 'What is in my workspace?' } });
    await user.type(box, '{Enter}');
    expect(box).toHaveValue('');

    const card = await screen.findByRole('region', { name: 'Run this command?' });
    expect(within(card).getByText("/bin/bash -lc 'ls'")).toBeInTheDocument();
    expect(screen.getByText('Looking at the workspace folder first.')).toBeInTheDocument();
    // The command's own line says it waits for the answer, not that it runs.
    const step = screen.getByText("/bin/bash -lc 'ls'", { selector: '.step-command' }).closest('details')!;
    expect(within(step).getByText('Waiting for your answer')).toBeInTheDocument();
    expect(within(step).queryByText('Running…')).toBeNull();
    await user.click(within(card).getByRole('button', { name: 'Allow' }));

    await waitFor(() => expect(screen.getByRole('button', { name: 'Send' })).toBeInTheDocument());
    expect(screen.getByText('The workspace holds:')).toBeInTheDocument();
    expect(screen.queryByRole('region', { name: 'Run this command?' })).toBeNull();
    const log = screen.getByRole('log');
    expect(within(log).getByText('What is in my workspace?', { selector: '.user-text' })).toBeInTheDocument();
    expect(within(log).getByText('notes.txt', { selector: 'code' })).toBeInTheDocument();
    expect(within(log).getByText(/notes\.txt\s+report\.md/, { selector: 'pre' })).toBeInTheDocument();
    expect(
      within(screen.getByRole('navigation', { name: 'Conversations' })).getByRole('button', {
        name: 'What is in my workspace?',
      }),
    ).toHaveAttribute('aria-current', 'page');

    const lines = sent(fake);
    expect(lines.map((l) => l.method ?? 'reply')).toEqual(['thread/list', 'thread/start', 'turn/start', 'reply']);
    expect(lines[2].params).toEqual({
      threadId: 'thread-1',
      input: [{ type: 'text', text: 'What is in my workspace?', text_elements: [] }],
      model: 'zqv-precise', // the default the page shows
      // What a conversation without its own permissions may do.
      approvalPolicy: 'on-request',
      sandboxPolicy: { type: 'workspaceWrite', networkAccess: false },
    });
    expect(lines[3]).toEqual({ id: 0, result: { decision: 'accept' } });
  });

  it('answers a tool server question with the form filled in', async () => {
    const { user, box, fake } = await renderPage();
    await user.type(box, 'Book it{Enter}');
    await screen.findByRole('region', { name: 'Run this command?' });
    act(() =>
      fake.emit(
        'codex://line',
        JSON.stringify({
          id: 'e-1',
          method: 'mcpServer/elicitation/request',
          params: {
            threadId: 'thread-1',
            serverName: 'travel',
            mode: 'form',
            message: 'Which seat?',
            requestedSchema: {
              type: 'object',
              properties: { seat: { type: 'string', title: 'Seat' }, window: { type: 'boolean', title: 'Window' } },
              required: ['seat'],
            },
          },
        }),
      ),
    );

    const card = screen.getByRole('region', { name: 'travel asks' });
    expect(within(card).getByText('Which seat?')).toBeInTheDocument();
    const accept = within(card).getByRole('button', { name: 'Accept' });
    expect(accept).toBeDisabled();
    await user.type(within(card).getByRole('textbox', { name: 'Seat (required)' }), '12A');
    await user.click(within(card).getByRole('checkbox', { name: 'Window' }));
    await user.click(accept);

    await waitFor(() =>
      expect(sent(fake).at(-1)).toEqual({
        id: 'e-1',
        result: { action: 'accept', content: { seat: '12A', window: true }, _meta: null },
      }),
    );
    expect(within(card).getByText('Accepted.')).toBeInTheDocument();
  });

  it('adds a line on Shift+Enter and sends the whole text on Enter', async () => {
    const { user, box, fake } = await renderPage();
    await user.type(box, 'first{Shift>}{Enter}{/Shift}second');
    expect(box).toHaveValue('first\nsecond');
    expect(sent(fake).filter((l) => l.method === 'thread/start')).toEqual([]);

    await user.type(box, '{Enter}');
    await waitFor(() => expect(sent(fake).map((l) => l.method)).toContain('turn/start'));
    const turn = sent(fake).find((l) => l.method === 'turn/start');
    expect((turn?.params as { input: unknown[] }).input).toEqual([
      { type: 'text', text: 'first\nsecond', text_elements: [] },
    ]);
  });

  it('stops a turn on request', async () => {
    const { user, box, fake } = await renderPage();
    await user.type(box, 'Go{Enter}');
    await screen.findByRole('region', { name: 'Run this command?' });
    await user.click(screen.getByRole('button', { name: 'Stop' }));

    expect(await screen.findByText('Stopped.')).toBeInTheDocument();
    expect(screen.queryByRole('region', { name: 'Run this command?' })).toBeNull();
    expect(sent(fake).find((l) => l.method === 'turn/interrupt')?.params).toEqual({
      threadId: 'thread-1',
      turnId: 'turn-1',
    });
    expect(screen.getByRole('button', { name: 'Send' })).toBeDisabled();
  });

  it('says why a turn to a model that failed to start failed, in the words the status bar uses', async () => {
    const remote = { ...LOCAL_CHOICE, id: 'ab12', name: 'Fast service', kind: 'service' as const, slug: 'zqv-m-ab12' };
    const status = defaultStatus({
      phase: { kind: 'error', problem: { code: 'serverCrashed' } },
      models: [{ ...LOCAL_CHOICE, state: 'error' }, remote],
    });
    const { user, box, fake } = await renderPage({ runtime: { status } });
    await user.type(box, 'Quick question{Enter}');
    await screen.findByRole('region', { name: 'Run this command?' });
    const shim =
      'unexpected status 503 Service Unavailable: no model is configured, url: http://127.0.0.1:46057/v1/responses';
    act(() => {
      const line = (message: object) => fake.emit('codex://line', JSON.stringify(message));
      line({
        method: 'error',
        params: { threadId: 'thread-1', turnId: 'turn-1', willRetry: false, error: { message: shim } },
      });
      line({ method: 'turn/completed', params: { threadId: 'thread-1', turn: { id: 'turn-1', status: 'failed' } } });
    });

    const log = screen.getByRole('log');
    expect(within(log).getByRole('alert')).toHaveTextContent(
      'The model couldn’t start: The model server stopped unexpectedly.',
    );
    expect(log).not.toHaveTextContent('127.0.0.1');
    expect(screen.getByTestId('agent-status')).toHaveTextContent('The model couldn’t start');
    expect(screen.getByRole('combobox', { name: 'Model' })).toHaveDisplayValue('Qwen3 8B');
  });

  it('offers to start the stopped model where a question sent from Quick ask failed, in sight at once, then to send it again', async () => {
    const status = defaultStatus({ phase: { kind: 'stopped' }, models: [{ ...LOCAL_CHOICE, state: 'stopped' }] });
    const { user, fake } = await renderPage({ runtime: { status } });
    // The stopped model's line stands above the conversations, which stay in sight.
    expect(screen.getByRole('heading', { name: 'The model is stopped' })).toBeVisible();
    act(() => fake.emit('zqv://quick-ask', 'What is the tide at noon?'));
    await waitFor(() => expect(screen.getByText('What is the tide at noon?')).toBeVisible());
    await screen.findByRole('region', { name: 'Run this command?' });
    act(() => {
      const line = (message: object) => fake.emit('codex://line', JSON.stringify(message));
      const shim =
        'unexpected status 503 Service Unavailable: no model is configured, url: http://127.0.0.1:46057/v1/responses';
      line({
        method: 'error',
        params: { threadId: 'thread-1', turnId: 'turn-1', willRetry: false, error: { message: shim } },
      });
      line({ method: 'turn/completed', params: { threadId: 'thread-1', turn: { id: 'turn-1', status: 'failed' } } });
    });
    const note = within(screen.getByRole('log')).getByRole('alert');
    expect(note).toHaveTextContent('The model is stopped');
    expect(note).toBeVisible();
    await user.click(within(note).getByRole('button', { name: 'Start the model' }));
    expect(fake.calls.filter((c) => c.command === 'runtime_call' && c.args.method === 'start')).toHaveLength(1);

    // Running now, the model can take the question: the note says so and sends it again.
    await waitFor(() => expect(note).toHaveTextContent('The model is ready now. Send your question again.'));
    expect(note).not.toHaveTextContent('No model was running');
    // Good news now: no longer an alert, nor in the failure's colour.
    expect(note).toHaveAttribute('role', 'status');
    expect(note).not.toHaveClass('item-note-failed');
    await user.click(within(note).getByRole('button', { name: 'Send again' }));
    const asked = {
      threadId: 'thread-1',
      input: [{ type: 'text', text: 'What is the tide at noon?', text_elements: [] }],
    };
    const turns = sent(fake).filter((line) => line.method === 'turn/start');
    expect(turns.map((turn) => turn.params)).toEqual([expect.objectContaining(asked), expect.objectContaining(asked)]);
    // Asked again below it, the note no longer asks for it.
    await waitFor(() => expect(note).toHaveTextContent('The model is ready now, and the question went again.'));
    expect(within(note).queryByRole('button', { name: 'Send again' })).toBeNull();
  });

  it('shows the agent exiting with the end of what it wrote', async () => {
    const { fake } = await renderPage();
    await waitFor(() => expect(callsOf(fake, 'codex_start')).toHaveLength(1));
    act(() =>
      fake.emit('codex://status', { state: 'exited', code: 101, stderr_tail: "thread 'main' panicked at config.rs" }),
    );

    const alert = screen.getByRole('alert');
    expect(alert).toHaveTextContent('The agent stopped with exit code 101. It starts again with your next message.');
    expect(within(alert).getByText("thread 'main' panicked at config.rs")).toBeInTheDocument();
    expect(screen.getByText('Agent stopped')).toBeInTheDocument();

    act(() => fake.emit('codex://status', { state: 'exited', code: null, stderr_tail: 'restarted for new settings' }));
    expect(screen.getByText('The agent restarted to apply new settings.')).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('names a missing agent and how to install it, with no list loading forever', async () => {
    await renderPage({
      backend: (fake) => failingOn(fake, 'codex_start', { code: 'agentMissing', params: { version: '0.177.3' } }),
    });
    const alert = await screen.findByRole('alert');
    expect(alert).toHaveTextContent(
      'The Codex agent that Quorlin works with isn’t installed, so conversations can’t start. ' +
        'Install it with “npm install -g @openai/codex@0.177.3”',
    );
    expect(within(alert).getByRole('button', { name: 'Try again' })).toBeInTheDocument();
    expect(screen.getByText('Agent unavailable')).toBeInTheDocument();
    expect(screen.queryByText('Loading conversations…')).toBeNull();
  });

  it('resumes an earlier conversation from the list', async () => {
    const { user, box } = await renderPage();
    await user.type(box, 'Earlier question{Enter}');
    await user.click(
      within(await screen.findByRole('region', { name: 'Run this command?' })).getByRole('button', {
        name: 'Deny',
      }),
    );
    await waitFor(() => expect(screen.getByRole('button', { name: 'Send' })).toBeInTheDocument());

    await user.click(screen.getByRole('button', { name: 'New conversation' }));
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('New conversation');
    expect(within(screen.getByRole('log')).queryByText('Earlier question')).toBeNull();

    await user.click(screen.getByRole('button', { name: 'Earlier question' }));
    const log = screen.getByRole('log');
    expect(await within(log).findByText(/I didn’t run the command/)).toBeInTheDocument();
    expect(within(log).getByText('Earlier question')).toBeInTheDocument();
    expect(within(log).getByText('Not allowed')).toBeInTheDocument();
  });

  it('lists a conversation by a line of its long first message, which it shows whole on request', async () => {
    const { user, box, fake } = await renderPage();
    const message = 'What does this log say?\n' + 'a line of the pasted log\n'.repeat(40_000);
    fireEvent.change(box, { target: { value: message } });
    await user.type(box, '{Enter}');
    await screen.findByRole('region', { name: 'Run this command?' });
    expect(
      (sent(fake).find((l) => l.method === 'turn/start')?.params as { input: Array<{ text: string }> }).input[0].text,
    ).toBe(message);

    const entry = within(screen.getByRole('navigation', { name: 'Conversations' })).getByRole('button', {
      name: 'What does this log say?… Needs you',
    });
    expect(entry).toHaveAttribute('title', 'What does this log say?…');
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent(/^What does this log say\?…$/);

    const shown = within(screen.getByRole('log')).getByTestId('user-message');
    expect(shown.textContent!.length).toBeLessThan(4000);
    await user.click(within(shown).getByRole('button', { name: 'Show all' }));
    const pieces = [...shown.querySelectorAll('.user-text-piece')].map((p) => p.textContent);
    expect(pieces.length).toBeGreaterThan(100);
    expect(pieces.join('\n')).toBe(message);
  });

  it('sends an attached image with the text, and a document by its saved path', async () => {
    const { user, box, fake, container } = await renderPage();
    const png = new File([Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13])], 'shot.png');
    const pdf = new File([new TextEncoder().encode('%PDF-1.4\u0000')], 'report.pdf');
    fireEvent.change(container.querySelector('input[type="file"]')!, { target: { files: [png, pdf] } });

    expect(await screen.findByText('shot.png')).toBeInTheDocument();
    expect(await screen.findByText('report.pdf')).toBeInTheDocument();
    expect(callsOf(fake, 'runtime_call').some((c) => c.args.method === 'saveAttachment')).toBe(true);
    await user.type(box, 'What is this?{Enter}');

    await waitFor(() => expect(sent(fake).map((l) => l.method)).toContain('turn/start'));
    const input = (
      sent(fake).find((l) => l.method === 'turn/start')?.params as {
        input: Array<{ type: string; url?: string; text?: string }>;
      }
    ).input;
    expect(input.map((i) => i.type)).toEqual(['text', 'text', 'image']);
    expect(input[1].text).toMatch(
      /^Attached file "report.pdf" is saved at \/.*\/report.pdf: read it with read_document.$/,
    );
    expect(input[2].url).toMatch(/^data:image\/png;base64,iVBORw0KGgo/);
    expect(screen.queryByText('shot.png')).toBeNull();
  });

  it('says why a document could not be attached', async () => {
    const { container } = await renderPage({
      runtime: { refuse: { saveAttachment: { code: 'documentsOff' } } },
    });
    const doc = new File([Uint8Array.from([0, 1, 2, 3])], 'tool.bin');
    fireEvent.change(container.querySelector('input[type="file"]')!, { target: { files: [doc] } });
    expect(await screen.findByRole('alert')).toHaveTextContent('Reading documents is turned off.');
  });
});
