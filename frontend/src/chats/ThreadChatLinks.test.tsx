import { screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import type { GatewayMethods } from '../boundary';
import { fakeAnswers } from '../contractAnswers';
import { renderWithFake } from '../test/render';
import { surfaceBackend } from '../test/surface';
import type { ChatLinks } from './client';
import { ThreadChatLinks } from './ThreadChatLinks';

const linksBackend = (links: ChatLinks) =>
  surfaceBackend(
    'gateway_call',
    fakeAnswers<GatewayMethods>()({
      links: () => links,
      setPrivate: (params) => ({ ...links, private: params.private ? ['T1'] : [] }),
      continueIn: () => ({ ...links, bound: { T1: ['telegram'] } }),
    }),
  );

describe('ThreadChatLinks', () => {
  it('keeps a conversation private or continues it in a paired chat', async () => {
    const fake = linksBackend({
      bound: {},
      held: [],
      private: [],
      reachable: [{ channel: 'telegram', user: '7', display: 'Ann' }],
    });
    renderWithFake(<ThreadChatLinks threadId="T1" />, { backend: () => fake.backend });
    const menu = await screen.findByRole('combobox', { name: 'Continue in a chat…' });
    await userEvent.selectOptions(menu, 'Ann (Telegram)');
    expect(await screen.findByText('Followed in Telegram')).toBeTruthy();
    expect(fake.calls.at(-1)).toEqual({ method: 'continueIn', params: { thread: 'T1', channel: 'telegram', user: '7' } });

    await userEvent.click(screen.getByRole('checkbox', { name: 'Keep on this computer' }));
    await waitFor(() => expect(screen.queryByRole('combobox')).toBeNull());
    expect(fake.calls.at(-1)).toEqual({ method: 'setPrivate', params: { thread: 'T1', private: true } });
  });
});
