import { screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { renderWithFake } from '../test/render';
import type { ChatLinks } from './client';
import { ThreadChatLinks } from './ThreadChatLinks';

function linksBackend(links: ChatLinks) {
  const calls: Array<{ method: string; params: Record<string, unknown> }> = [];
  return {
    calls,
    backend: {
      listen: () => () => undefined,
      async invoke(command: string, args: Record<string, unknown>) {
        if (command !== 'gateway_call') throw new Error(`unexpected ${command}`);
        const params = args.params as Record<string, unknown>;
        calls.push({ method: args.method as string, params });
        if (args.method === 'setPrivate') return { ...links, private: params.private ? ['T1'] : [] };
        if (args.method === 'continueIn') return { ...links, bound: { T1: ['telegram'] } };
        return links;
      },
    },
  };
}

describe('ThreadChatLinks', () => {
  it('keeps a conversation private or continues it in a paired chat', async () => {
    const fake = linksBackend({
      bound: {},
      private: [],
      reachable: [{ channel: 'telegram', user: '7', display: 'Ann' }],
    });
    renderWithFake(<ThreadChatLinks threadId="T1" />, { backend: () => fake.backend as never });
    const menu = await screen.findByRole('combobox', { name: 'Continue in a chat…' });
    await userEvent.selectOptions(menu, 'Ann (Telegram)');
    expect(await screen.findByText('Followed in Telegram')).toBeTruthy();
    expect(fake.calls.at(-1)).toEqual({ method: 'continueIn', params: { thread: 'T1', channel: 'telegram', user: '7' } });

    await userEvent.click(screen.getByRole('checkbox', { name: 'Keep on this computer' }));
    await waitFor(() => expect(screen.queryByRole('combobox')).toBeNull());
    expect(fake.calls.at(-1)).toEqual({ method: 'setPrivate', params: { thread: 'T1', private: true } });
  });
});
