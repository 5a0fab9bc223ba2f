import { act, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { EVENTS } from '../contract';
import { callsOf, renderWithFake } from '../test/render';
import { App } from './App';

describe('main window', () => {
  it('keeps a quick-ask question for the conversation page', async () => {
    const user = userEvent.setup();
    const { fake } = renderWithFake(<App />);
    await user.click(screen.getByRole('button', { name: 'Settings' }));

    act(() => fake.emit(EVENTS.quickAsk, 'Summarise my inbox'));

    expect(screen.getByRole('button', { name: 'Home' })).toHaveAttribute('aria-current', 'page');
    expect(screen.getByText('Summarise my inbox')).toBeInTheDocument();
  });

  it('navigates between the pages that exist', async () => {
    const user = userEvent.setup();
    renderWithFake(<App />);
    const nav = screen.getByRole('navigation', { name: 'Pages' });
    expect(nav).toHaveTextContent('HomeSettings');
    await user.click(screen.getByRole('button', { name: 'Settings' }));
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Settings');
    expect(screen.getByRole('main')).toHaveFocus();
  });

  it('takes each dropped file once and lists it, reporting the ones refused', async () => {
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
