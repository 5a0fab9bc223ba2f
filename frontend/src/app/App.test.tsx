import { act, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { EVENTS } from '../contract';
import { callsOf, renderWithFake } from '../test/render';
import { App } from './App';

describe('main window', () => {
  it('starts a new conversation with a quick-ask question', async () => {
    const user = userEvent.setup();
    const { fake } = renderWithFake(<App />, { codexDelayMs: 0 });
    await user.click(screen.getByRole('button', { name: 'Settings' }));

    act(() => fake.emit(EVENTS.quickAsk, 'Summarise my inbox'));

    expect(screen.getByRole('button', { name: 'Chat' })).toHaveAttribute('aria-current', 'page');
    expect(within(screen.getByRole('log')).getByText('Summarise my inbox')).toBeInTheDocument();
    await waitFor(
      () => {
        const turn = callsOf(fake, 'codex_send')
          .map((c) => JSON.parse(String(c.args.line)))
          .find((line) => line.method === 'turn/start');
        expect(turn?.params.input).toEqual([{ type: 'text', text: 'Summarise my inbox', text_elements: [] }]);
      },
      { timeout: 5000 },
    );
  });

  it('navigates between the pages that exist', async () => {
    const user = userEvent.setup();
    renderWithFake(<App />);
    const nav = screen.getByRole('navigation', { name: 'Pages' });
    expect(nav).toHaveTextContent('ChatSettings');
    await user.click(screen.getByRole('button', { name: 'Settings' }));
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Settings');
    expect(screen.getByRole('main')).toHaveFocus();
  });

  it('takes each dropped file once and attaches it, reporting the ones refused', async () => {
    const { fake } = renderWithFake(<App />);
    const big = new Uint8Array(64 * 1024 * 1024 + 1);
    act(() => fake.drop({ '/home/ana/notes.txt': new TextEncoder().encode('hello'), '/home/ana/big.iso': big }));

    expect(await screen.findByText('notes.txt')).toBeInTheDocument();
    expect(screen.getByRole('alert')).toHaveTextContent('big.iso couldn’t be added: it is larger than 64 MB.');
    expect(callsOf(fake, 'take_dropped_file').map((c) => c.args.path).sort()).toEqual([
      '/home/ana/big.iso',
      '/home/ana/notes.txt',
    ]);
    await expect(fake.invoke('take_dropped_file', { path: '/home/ana/notes.txt' })).rejects.toBe('notDropped');
  });

  it('shows the runtime as unreachable when its status cannot be had', async () => {
    renderWithFake(<App />);
    const status = screen.getByRole('status');
    await waitFor(() => expect(status).toHaveTextContent(/^Can’t reach the model runtime: unknown command runtime_call/));
  });

  it('shows the runtime state and a running download from events', async () => {
    const { fake } = renderWithFake(<App />);
    act(() =>
      fake.emit(EVENTS.runtime, {
        type: 'status',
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
        configGeneration: 1,
      }),
    );
    expect(screen.getByRole('status')).toHaveTextContent('Loading the model…');
    expect(screen.getByText('model.gguf: 50%')).toBeInTheDocument();
  });
});
