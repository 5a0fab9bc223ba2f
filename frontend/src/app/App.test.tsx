import { act, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { EVENTS } from '../contract';
import type { FakeBackend } from '../fakeBackend';
import type { RuntimeEvent } from '../runtime/records';
import { defaultStatus, LOCAL_CHOICE } from '../runtime/fakeRuntime';
import { callsOf, failingOn, renderWithFake } from '../test/render';
import { App } from './App';

/** The conversation of the first turn the page started. */
const startedThread = (fake: FakeBackend) =>
  waitFor(() => {
    const started = callsOf(fake, 'codex_send')
      .map((c) => JSON.parse(String(c.args.line)))
      .find((line) => line.method === 'turn/start');
    expect(started).toBeDefined();
    return started.params.threadId as string;
  });

describe('main window', () => {
  it('starts a new conversation with a quick-ask question', async () => {
    const user = userEvent.setup();
    const { fake } = renderWithFake(<App />, { codexDelayMs: 0 });
    await user.click(screen.getByRole('button', { name: 'Settings' }));

    act(() => fake.emit(EVENTS.quickAsk, 'Summarise my inbox'));

    expect(screen.getByRole('button', { name: 'Chat' })).toHaveAttribute('aria-current', 'page');
    expect(within(screen.getByRole('log')).getByText('Summarise my inbox')).toBeInTheDocument();
    await waitFor(() => {
      const turn = callsOf(fake, 'codex_send')
        .map((c) => JSON.parse(String(c.args.line)))
        .find((line) => line.method === 'turn/start');
      expect(turn?.params.input).toEqual([{ type: 'text', text: 'Summarise my inbox', text_elements: [] }]);
    });
  });

  it('navigates between the pages that exist', async () => {
    const user = userEvent.setup();
    renderWithFake(<App />);
    const nav = screen.getByRole('navigation', { name: 'Pages' });
    expect(nav).toHaveTextContent('ChatMailAdd-onsImagesUsageScheduleChatsSettings');
    await user.click(screen.getByRole('button', { name: 'Settings' }));
    // The page's code may still be on its way the first time it is opened.
    expect(await screen.findByRole('heading', { level: 1 })).toHaveTextContent('Settings');
    expect(screen.getByRole('main')).toHaveFocus();
  });

  it('lists the conversations again when the schedule changed', async () => {
    const { fake } = renderWithFake(<App />, { codexDelayMs: 0 });
    const lists = () =>
      callsOf(fake, 'codex_send').filter((c) => JSON.parse(String(c.args.line)).method === 'thread/list').length;
    await waitFor(() => expect(lists()).toBe(1));
    act(() => fake.emit('schedule://changed', null));
    await waitFor(() => expect(lists()).toBe(2));
  });

  it('opens the schedule when the tray asks for it', async () => {
    const { fake } = renderWithFake(<App />);
    act(() => fake.emit('zqv://open-schedule', null));
    expect(await screen.findByRole('heading', { level: 1 })).toHaveTextContent('Schedule');
  });

  it('opens the conversation whose waiting question was clicked in a notification', async () => {
    const user = userEvent.setup();
    const { fake } = renderWithFake(<App />, { codexDelayMs: 0 });
    await user.click(screen.getByRole('button', { name: 'Settings' }));
    act(() => fake.emit(EVENTS.openConversation, { threadId: 'thread-9' }));
    expect(screen.getByRole('button', { name: 'Chat' })).toHaveAttribute('aria-current', 'page');
    await waitFor(() =>
      expect(
        callsOf(fake, 'codex_send')
          .map((c) => JSON.parse(String(c.args.line)))
          .find((line) => line.method === 'thread/resume')?.params.threadId,
      ).toBe('thread-9'),
    );
  });

  it('tells the back end a new interface language at once', async () => {
    const user = userEvent.setup();
    const { fake } = renderWithFake(<App />);
    await user.click(screen.getByRole('button', { name: 'Settings' }));
    const choice = await screen.findByRole('combobox', { name: 'Interface language' });
    const before = callsOf(fake, 'runtime_call').length;
    await user.selectOptions(choice, '한국어');
    await waitFor(() =>
      expect(
        callsOf(fake, 'runtime_call')
          .slice(before)
          .map((c) => [c.args.method, c.args.lang]),
      ).toContainEqual(['status', 'ko']),
    );
  });

  it('takes each dropped file once and attaches it, reporting the ones refused', async () => {
    const { fake } = renderWithFake(<App />);
    const big = new Uint8Array(64 * 1024 * 1024 + 1);
    act(() => fake.drop({ '/home/ana/notes.txt': new TextEncoder().encode('hello'), '/home/ana/big.iso': big }));

    expect(await screen.findByText('notes.txt')).toBeInTheDocument();
    expect(screen.getByRole('alert')).toHaveTextContent('big.iso couldn’t be added: it is larger than 64 MB.');
    expect(
      callsOf(fake, 'take_dropped_file')
        .map((c) => c.args.path)
        .sort(),
    ).toEqual(['/home/ana/big.iso', '/home/ana/notes.txt']);
    await expect(fake.invoke('take_dropped_file', { path: '/home/ana/notes.txt' })).rejects.toBe('notDropped');
  });

  it('shows the runtime as unreachable when its status cannot be had', async () => {
    renderWithFake(<App />, { backend: (fake) => failingOn(fake, 'runtime_call', 'no runtime here') });
    const status = screen.getByRole('status');
    await waitFor(() => expect(status).toHaveTextContent(/^Can’t reach the model runtime: no runtime here/));
  });

  it('shows the runtime state and a running download from events', async () => {
    const { fake } = renderWithFake(<App />);
    act(() =>
      fake.emit(EVENTS.runtime, {
        type: 'status',
        ...defaultStatus(),
        phase: { kind: 'starting', step: 'loading' },
        active: null,
        download: {
          modelId: 'm',
          component: 'model',
          file: 'model.gguf',
          state: 'running',
          progress: { done: 512, total: 1024, phase: 'downloading', rate: 0 },
          error: null,
        },
        configGeneration: 2,
      }),
    );
    expect(screen.getByRole('status')).toHaveTextContent('Loading the model…');
    expect(screen.getByText('model.gguf: 50%')).toBeInTheDocument();
  });

  it('names the running model on the settings button and marks its warnings, saying what they are', async () => {
    const { fake } = renderWithFake(<App />);
    const settings = screen.getByRole('button', { name: 'Settings' });
    await waitFor(() => expect(settings).toHaveAttribute('title', 'Settings · Model: Qwen3 8B'));
    expect(screen.queryByRole('img', { name: /^The model has warnings/ })).not.toBeInTheDocument();
    const answered = { code: 'endpointAnsweredError', params: { url: 'http://box.lan:8080', status: 500 } };
    const active = { ...defaultStatus().active!, warnings: [answered] };
    act(() => fake.emit(EVENTS.runtime, { type: 'status', ...defaultStatus({ active }) }));
    const said = 'The model has warnings\nThe server at http://box.lan:8080 answered with an error (HTTP 500).';
    expect(screen.getByRole('img', { name: said })).toHaveAttribute('title', said);
  });

  it('opens the advanced settings from a stopped model', async () => {
    const user = userEvent.setup();
    renderWithFake(<App />, { runtime: { status: defaultStatus({ phase: { kind: 'stopped' } }) } });
    await user.click(await screen.findByRole('button', { name: 'Advanced settings' }));
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Settings');
    expect(screen.getByRole('heading', { name: 'Advanced model settings' })).toBeInTheDocument();
  });

  it('marks the open conversation while it waits for a model slot', async () => {
    const user = userEvent.setup();
    const { fake } = renderWithFake(<App />, { codexDelayMs: 0 });
    const box = await screen.findByRole('textbox', { name: 'Message' });
    await user.type(box, 'Hello{Enter}');
    const threadId = await startedThread(fake);
    act(() => fake.emit(EVENTS.runtime, { type: 'queue', waiting: [threadId], reading: [] }));
    expect(await screen.findByText('Waiting for a free model slot…')).toBeInTheDocument();
    act(() => fake.emit(EVENTS.runtime, { type: 'queue', waiting: [], reading: [] }));
    expect(screen.queryByText('Waiting for a free model slot…')).not.toBeInTheDocument();
  });

  it('says how far the model on this computer has read the open conversation’s request', async () => {
    const user = userEvent.setup();
    const { fake } = renderWithFake(<App />, { codexDelayMs: 0 });
    await user.type(await screen.findByRole('textbox', { name: 'Message' }), 'Hello{Enter}');
    const threadId = await startedThread(fake);
    expect(await screen.findByText('Working…')).toBeInTheDocument();
    const reading = (done: number): RuntimeEvent => ({
      type: 'queue',
      waiting: [],
      reading: [{ conversation: threadId, done, total: 48000 }],
    });
    act(() => fake.emit(EVENTS.runtime, reading(12000)));
    const line = 'The model on this computer is reading the request: 12,000 of 48,000 tokens (25%)';
    expect(await screen.findByText(line)).toBeInTheDocument();
    expect(screen.getByRole('progressbar', { name: line })).toHaveValue(25);
    expect(screen.getByRole('contentinfo')).toHaveTextContent('The model on this computer is reading a request: 25%');
    act(() => fake.emit(EVENTS.runtime, reading(47990)));
    expect(await screen.findByText(/47,990 of 48,000 tokens \(99%\)/)).toBeInTheDocument(); // never 100 while some is left
    act(() => fake.emit(EVENTS.runtime, { type: 'queue', waiting: [], reading: [] }));
    expect(await screen.findByText('Working…')).toBeInTheDocument();
    expect(screen.getByRole('contentinfo')).not.toHaveTextContent('reading a request');
  });

  it('keeps the model chosen for a conversation with the runtime', async () => {
    const user = userEvent.setup();
    const remote = {
      ...LOCAL_CHOICE,
      id: 'ab12cd34',
      name: 'Claude',
      kind: 'service' as const,
      slug: 'zqv-m-ab12cd34',
    };
    const { fake } = renderWithFake(<App />, {
      codexDelayMs: 0,
      runtime: { status: defaultStatus({ models: [LOCAL_CHOICE, remote] }) },
    });
    await user.type(await screen.findByRole('textbox', { name: 'Message' }), 'Hello{Enter}');
    const threadId = await startedThread(fake);
    await user.selectOptions(screen.getByRole('combobox', { name: 'Model' }), 'Claude');
    await waitFor(() =>
      expect(
        callsOf(fake, 'runtime_call')
          .filter((c) => c.args.method === 'setChatModel')
          .map((c) => c.args.params),
      ).toEqual([{ threadId, model: 'ab12cd34' }]),
    );
  });
});
