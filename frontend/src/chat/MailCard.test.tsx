import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../i18n/I18nProvider';
import { ApprovalCard } from './ApprovalCard';
import { readApproval, type Approval } from './approvals';

const question = (serverName: string, card: unknown) =>
  readApproval('zqv-1', 'mcpServer/elicitation/request', {
    threadId: 't',
    serverName,
    mode: 'form',
    message: 'Let the agent look at your mail in this chat? …',
    requestedSchema: { type: 'object', properties: {} },
    _meta: { 'marrowby/mail': card },
  }) as Approval;

const sendCard = {
  action: 'send',
  how: 'reply',
  from: 'me@example.test',
  to: ['ana@example.test', 'bo@example.test'],
  cc: ['cy@example.test'],
  subject: 'Re: Lunch',
  body: 'Thursday works.\n\n<b>See you</b> at noon.',
  quoted: true,
  grantMinutes: 60,
};

const trashCard = {
  action: 'trash',
  count: 2,
  grantMinutes: 60,
  messages: [
    { from: 'Shop <news@shop.test>', subject: 'Sale', date: 'Tue 3 Mar 2026 09:15', account: 'me@example.test' },
    { from: 'bank@bank.test', subject: '', date: 'Wed 4 Mar 2026 10:00', account: '' },
  ],
};

function show(approval: Approval) {
  const onAnswer = vi.fn();
  render(
    <I18nProvider initial="en">
      <ApprovalCard approval={approval} changes={[]} onAnswer={onAnswer} />
    </I18nProvider>,
  );
  return { onAnswer, user: userEvent.setup() };
}

describe('mail cards', () => {
  it.each([
    ['the consent card', { consent: true, drafts: true }, { kind: 'consent', drafts: true }],
    ['the send card', sendCard, { kind: 'send', how: 'reply', quoted: true, cc: ['cy@example.test'], grantMinutes: 60 }],
    ['the trash card', trashCard, { kind: 'trash', count: 2, grantMinutes: 60 }],
  ])('reads %s from the mail server', (_name, card, expected) => {
    expect(question('mail', card)).toMatchObject({ kind: 'elicitation', mail: expected });
  });

  it.each([
    ['another server', 'travel', sendCard],
    ['an unknown action', 'mail', { action: 'delete', grantMinutes: 60 }],
    ['no card', 'mail', null],
  ])('draws no mail card for %s', (_name, server, card) => {
    expect(question(server, card)).toMatchObject({ kind: 'elicitation', mail: null });
  });

  it.each([
    [false, /It can list and read your recent messages\. It can’t send/],
    [true, /save reply drafts in your Drafts folder/],
  ])('asks consent (drafts %s) with only allow or deny', async (drafts, text) => {
    const { onAnswer, user } = show(question('mail', { consent: true, drafts }));
    const card = screen.getByRole('region', { name: 'Let the agent look at your mail in this chat?' });
    expect(within(card).getByText(text)).toBeInTheDocument();
    expect(within(card).queryByRole('button', { name: /for this chat/ })).toBeNull();
    await user.click(within(card).getByRole('button', { name: 'Allow' }));
    expect(onAnswer).toHaveBeenCalledWith('"zqv-1"', 'accept', { action: 'accept', content: {}, _meta: null });
  });

  it('shows the whole message as plain text, marks the quote, and can allow it for the chat', async () => {
    const { onAnswer, user } = show(question('mail', sendCard));
    const card = screen.getByRole('region', { name: 'Send this reply?' });
    for (const text of ['me@example.test', 'ana@example.test, bo@example.test', 'cy@example.test', 'Re: Lunch']) {
      expect(within(card).getByText(text)).toBeInTheDocument();
    }
    const body = within(card).getByLabelText('Message');
    expect(body.textContent).toBe('Thursday works.\n\n<b>See you</b> at noon.');
    expect(body.querySelector('b')).toBeNull();
    expect(body.nextElementSibling).toHaveTextContent('The message being answered follows here, quoted.');

    await user.click(within(card).getByRole('button', { name: 'Allow for this chat for 60 minutes' }));
    expect(onAnswer).toHaveBeenCalledWith('"zqv-1"', 'accept', {
      action: 'accept',
      content: { remember: true },
      _meta: null,
    });
  });

  it('leaves out Cc and the quote mark when there are none', () => {
    show(question('mail', { ...sendCard, how: 'new', cc: [], quoted: false }));
    const card = screen.getByRole('region', { name: 'Send this message?' });
    expect(within(card).queryByText('Cc')).toBeNull();
    expect(within(card).queryByText(/quoted/)).toBeNull();
  });

  it('lists each message to move to Trash, and answers approve once or deny', async () => {
    const { onAnswer, user } = show(question('mail', trashCard));
    const card = screen.getByRole('region', { name: 'Move 2 messages to Trash?' });
    const lines = within(card).getAllByRole('listitem');
    expect(lines.map((l) => l.textContent)).toEqual([
      'Shop <news@shop.test> Sale Tue 3 Mar 2026 09:15 · me@example.test',
      'bank@bank.test (no subject) Wed 4 Mar 2026 10:00',
    ]);

    await user.click(within(card).getByRole('button', { name: 'Move to Trash' }));
    expect(onAnswer).toHaveBeenLastCalledWith('"zqv-1"', 'accept', { action: 'accept', content: {}, _meta: null });
    await user.click(within(card).getByRole('button', { name: 'Deny' }));
    expect(onAnswer).toHaveBeenLastCalledWith('"zqv-1"', 'decline', { action: 'decline', content: null, _meta: null });
  });
});
