import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { userContent } from '../chat/items';
import { textInput } from '../chat/protocol';
import { I18nProvider } from '../i18n/I18nProvider';
import { callsOf, renderWithFake } from '../test/render';
import { MailFrame } from './MailFrame';
import { MailPage } from './MailPage';
import { MailSettings } from './MailSettings';
import type { AccountView, Draft, MailListItem } from './records';

const FP = Array.from({ length: 32 }, (_, i) => (255 - i).toString(16).toUpperCase()).join(':');

const ACCOUNT: AccountView = {
  id: 'a1',
  address: 'ann@example.org',
  provider: 'other',
  via: 'password',
  server: { imapHost: 'mail.example.org', imapPort: 993, security: 'tls', caldavUrl: '' },
  state: 'ok',
  updatedMs: null,
};

const item = (id: number, subject: string, more: Partial<MailListItem> = {}): MailListItem => ({
  id,
  accountId: 'a1',
  fromName: 'Bo',
  fromAddr: 'bo@example.com',
  fromMe: false,
  subject,
  snippet: '',
  dateMs: Date.UTC(2026, 11, 17, 9),
  unread: true,
  flagged: false,
  hasAttachments: false,
  hasInvite: false,
  inviteStartMs: null,
  inviteAllDay: false,
  priority: null,
  label: null,
  reason: null,
  reasonCodes: null,
  by: null,
  headerOnly: false,
  picked: false,
  draft: null,
  ...more,
});

const DRAFT: Draft = {
  to: ['bo@example.com'],
  cc: [],
  subject: 'Re: Lunch',
  body: 'Yes, noon works.',
  quoted: '> Lunch?',
  inReplyTo: 'm1@example.com',
  references: [],
  messageId: 'r1@example.org',
};

const mailCalls = (fake: Parameters<typeof callsOf>[0]) =>
  callsOf(fake, 'mail_call').map((c) => [c.args.method, c.args.params]);

describe('mail page: accounts', () => {
  it('adds a password account once the person trusts the certificate the server showed', async () => {
    const user = userEvent.setup();
    const { fake } = renderWithFake(<MailPage onAsk={() => undefined} />, { mail: { certificate: FP } });
    await user.click(await screen.findByRole('button', { name: 'Add account' }));
    // The form for the first account takes the empty list's place.
    expect(screen.queryByRole('heading', { name: 'Accounts' })).toBeNull();
    await user.type(screen.getByLabelText('Email address'), 'ann@example.org');
    await user.type(screen.getByLabelText('Password'), 'pw');
    await user.type(screen.getByLabelText('IMAP server'), '127.0.0.1');
    await user.click(screen.getByRole('button', { name: 'Add' }));

    expect(await screen.findByTestId('certificate-fingerprint')).toHaveTextContent(FP);
    await user.click(screen.getByRole('button', { name: 'Trust and add' }));

    const row = (await screen.findByText('ann@example.org')).closest('li')!;
    expect(within(row).getByText('ok')).toBeInTheDocument();
    // Good news, not drawn as a problem (".notice" has the problems' red).
    expect(screen.getByRole('status')).toHaveTextContent('ann@example.org was added.');
    expect(screen.getByRole('status')).not.toHaveClass('notice');
    const adds = mailCalls(fake)
      .filter(([m]) => m === 'addPassword')
      .map(([, p]) => (p as { request: object }).request);
    expect(adds).toEqual([
      {
        provider: 'other',
        address: 'ann@example.org',
        password: 'pw',
        server: { imapHost: '127.0.0.1', imapPort: 993, security: 'tls', caldavUrl: '' },
      },
      expect.objectContaining({ password: 'pw', trustCertificate: FP }),
    ]);
  });

  it('does not keep the password after a refusal, and says why in words', async () => {
    const user = userEvent.setup();
    renderWithFake(<MailPage onAsk={() => undefined} />);
    await user.click(await screen.findByRole('button', { name: 'Add account' }));
    await user.type(screen.getByLabelText('Email address'), 'ann@example.org');
    await user.type(screen.getByLabelText('Password'), 'wrong');
    await user.type(screen.getByLabelText('IMAP server'), 'mail.example.org');
    await user.click(screen.getByRole('button', { name: 'Add' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('The mail server refused that password.');
    expect(screen.getByLabelText('Password')).toHaveValue('');
  });

  it('waits for the browser sign-in and cancels it without reporting a failure', async () => {
    const user = userEvent.setup();
    const { fake } = renderWithFake(<MailPage onAsk={() => undefined} />, { mail: { canSignIn: { google: true } } });
    await user.click(await screen.findByRole('button', { name: 'Add account' }));
    await user.selectOptions(screen.getByLabelText('Where is your mail?'), 'google');
    await user.click(screen.getByRole('button', { name: 'Sign in with Google' }));
    await user.click(await screen.findByRole('button', { name: 'Cancel sign-in' }));
    expect(await screen.findByRole('button', { name: 'Sign in with Google' })).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(mailCalls(fake).map(([m]) => m)).toEqual(
      expect.arrayContaining(['beginSignIn', 'finishSignIn', 'cancelSignIn']),
    );
  });
});

describe('mail page: inbox and agent errands', () => {
  it('hands sorting and the picked messages to the agent with the errand codes', async () => {
    const user = userEvent.setup();
    const onAsk = vi.fn();
    const { fake } = renderWithFake(<MailPage onAsk={onAsk} />, {
      mail: { accounts: [ACCOUNT], messages: [item(1, 'Lunch'), item(2, 'Invoice')] },
    });
    await user.click(await screen.findByRole('button', { name: 'Sort with agent' }));
    // The code goes to the agent as a line of its own, which the person's message doesn't show.
    const sorting = onAsk.mock.lastCall![0] as string[];
    expect(sorting).toEqual([
      'Please sort my recent inbox: rank the messages that wait and save a short summary.',
      'Errand code: sort-code-1xxxxx',
    ]);
    expect(userContent(sorting.map(textInput)).text).toBe(
      'Please sort my recent inbox: rank the messages that wait and save a short summary.',
    );

    expect(screen.getByRole('button', { name: 'Draft replies (0)' })).toBeDisabled();
    await user.click(screen.getByRole('checkbox', { name: 'Pick Invoice for a reply' }));
    await user.click(screen.getByRole('button', { name: 'Draft replies (1)' }));
    expect(onAsk.mock.lastCall![0]).toEqual([
      'Please draft replies to the message I picked.',
      'Errand code: draft-code-2xxxx',
    ]);
    expect(mailCalls(fake).filter(([m]) => m === 'pick' || m === 'requestDrafts')).toEqual([
      ['pick', { id: 2, picked: true }],
      ['requestDrafts', { ids: [2] }],
    ]);
    expect(await screen.findByText('Reply being drafted')).toBeInTheDocument();
  });

  it('shows a message in the mail frame and switches to remote images only when asked', async () => {
    const user = userEvent.setup();
    renderWithFake(<MailPage onAsk={() => undefined} />, {
      mail: {
        accounts: [ACCOUNT],
        messages: [item(1, 'Newsletter'), item(2, 'Offers')],
        views: {
          1: {
            text: 'Hi',
            html: '<p>Hi</p>',
            remoteHtml: '<p>Hi<img src="https://t.example/x"></p>',
            blocked: 1,
            attachments: [],
            forwarded: [],
          },
          2: {
            text: 'Sale',
            html: '<p>Sale</p>',
            remoteHtml: '<p><img src="https://t.example/y"></p>',
            blocked: 1,
            attachments: [],
            forwarded: [],
          },
        },
      },
    });
    await user.click(await screen.findByRole('button', { name: /Newsletter/ }));
    const frame = await screen.findByTestId('mail-frame');
    expect(frame).toHaveAttribute('src', 'zqvframe://localhost/mail');
    expect(frame).toHaveAttribute('sandbox', 'allow-scripts');
    await user.click(screen.getByRole('button', { name: 'Show images' }));
    expect(screen.getByTestId('mail-frame')).toHaveAttribute('src', 'zqvframe://localhost/mail-remote');
    expect(screen.queryByRole('button', { name: 'Show images' })).toBeNull();

    // The choice was for that message only.
    await user.click(screen.getByRole('button', { name: /Offers/ }));
    await screen.findByRole('button', { name: 'Show images' });
    expect(screen.getByTestId('mail-frame')).toHaveAttribute('src', 'zqvframe://localhost/mail');
  });

  it("marks attachments and an invitation's start in the row, and lists the attachments of the opened message", async () => {
    const user = userEvent.setup();
    const starts = new Date(2026, 11, 18, 15, 30).getTime();
    renderWithFake(<MailPage onAsk={() => undefined} />, {
      mail: {
        accounts: [ACCOUNT],
        messages: [
          item(1, 'Invoice', { hasAttachments: true }),
          item(2, 'Planning', { hasInvite: true, inviteStartMs: starts }),
          item(3, 'Lunch'),
        ],
        views: {
          1: {
            text: 'See attached.',
            html: null,
            remoteHtml: null,
            blocked: 0,
            forwarded: [],
            attachments: [
              { name: 'invoice-4711.pdf', contentType: 'application/pdf', size: 48213 },
              { name: null, contentType: 'image/png', size: 812 },
            ],
          },
        },
      },
    });
    const rows = await screen.findAllByTestId('mail-row');
    expect(within(rows[0]).getByText('Attachments')).toBeInTheDocument();
    expect(within(rows[1]).getByText('Invitation · Fri, Dec 18, 3:30 PM')).toBeInTheDocument();
    expect(within(rows[2]).queryByText('Attachments')).toBeNull();

    await user.click(screen.getByRole('button', { name: /Invoice/ }));
    const list = await screen.findByRole('list', { name: '2 attachments' });
    expect(
      within(list)
        .getAllByRole('listitem')
        .map((li) => li.textContent),
    ).toEqual(['invoice-4711.pdf application/pdf · 48 kB', '(no name) image/png · 812\u00a0B']);
    await user.click(screen.getByRole('button', { name: /Planning/ }));
    expect(await screen.findByText('Invitation for Fri, Dec 18, 3:30 PM')).toBeInTheDocument();
  });

  it('shows a forwarded message with its headers and text', async () => {
    const user = userEvent.setup();
    renderWithFake(<MailPage onAsk={() => undefined} />, {
      mail: {
        accounts: [ACCOUNT],
        messages: [item(1, 'Fwd: Lunch plans', { hasAttachments: true })],
        views: {
          1: {
            text: 'See below.',
            html: null,
            remoteHtml: null,
            blocked: 0,
            attachments: [{ name: 'Lunch plans.eml', contentType: 'message/rfc822', size: 120 }],
            forwarded: [
              {
                from: 'Bo <bo@example.com>',
                to: ['ann@example.com'],
                dateMs: Date.UTC(2026, 11, 15, 9),
                subject: 'Lunch plans',
                text: 'See you at noon.',
              },
            ],
          },
        },
      },
    });
    await user.click(await screen.findByRole('button', { name: /Lunch plans/ }));
    const forwarded = await screen.findByRole('region', { name: 'Forwarded message' });
    expect(within(forwarded).getByText('Bo <bo@example.com>')).toBeInTheDocument();
    expect(within(forwarded).getByText('Lunch plans')).toBeInTheDocument();
    expect(within(forwarded).getByText('See you at noon.')).toBeInTheDocument();
  });

  it('words the rules’ reasons and a large message’s snippet in the page’s language', async () => {
    renderWithFake(<MailPage onAsk={() => undefined} />, {
      lang: 'ko',
      mail: {
        accounts: [ACCOUNT],
        messages: [
          item(1, 'Sale', {
            label: 'ignore',
            by: 'rules',
            reason: 'mass mailing, has an attachment',
            reasonCodes: ['massMailing', 'hasAttachment'],
          }),
          item(2, 'Scans', { snippet: '(large message: open it to read)', headerOnly: true }),
          item(3, 'Trip', { label: 'action', by: 'agent', reason: 'The flight leaves at 7.' }),
        ],
      },
    });
    const rows = await screen.findAllByTestId('mail-row');
    expect(rows[0].querySelector('.mail-label')?.getAttribute('title')).toBe('대량 발송 메일, 첨부 파일 있음');
    expect(within(rows[1]).getByText('(큰 메시지: 열어서 읽으세요)')).toBeInTheDocument();
    expect(rows[2].querySelector('.mail-label')?.getAttribute('title')).toBe('The flight leaves at 7.');
  });

  it('opens a message without HTML as its text', async () => {
    const user = userEvent.setup();
    renderWithFake(<MailPage onAsk={() => undefined} />, {
      mail: { accounts: [ACCOUNT], messages: [item(1, 'Plain', { snippet: 'just text' })] },
    });
    await user.click(await screen.findByRole('button', { name: /Plain/ }));
    expect(await screen.findByText('just text', { selector: 'pre' })).toBeInTheDocument();
    expect(screen.queryByTestId('mail-frame')).toBeNull();
  });
});

describe('mail page: replies', () => {
  it('saves an edited reply before sending it', async () => {
    const user = userEvent.setup();
    const { fake } = renderWithFake(<MailPage onAsk={() => undefined} />, {
      mail: { accounts: [ACCOUNT], messages: [item(1, 'Lunch', { draft: 'drafted' })], drafts: { 1: DRAFT } },
    });
    await user.click(await screen.findByRole('button', { name: /Lunch/ }));
    const body = await screen.findByLabelText('Message');
    expect(body).toHaveValue('Yes, noon works.');
    await user.clear(body);
    await user.type(body, 'Noon is fine.');
    await user.type(screen.getByLabelText('Cc'), 'cy@example.com; di@example.com');
    await user.click(screen.getByRole('button', { name: 'Send' }));
    expect(await screen.findByText('Sent.')).toBeInTheDocument();
    expect(mailCalls(fake).filter(([m]) => m === 'editDraft' || m === 'send')).toEqual([
      [
        'editDraft',
        {
          id: 1,
          to: ['bo@example.com'],
          cc: ['cy@example.com', 'di@example.com'],
          subject: 'Re: Lunch',
          body: 'Noon is fine.',
        },
      ],
      ['send', { id: 1 }],
    ]);
  });

  it("reports a refused send and marks an unsure one as sent on the person's word", async () => {
    const user = userEvent.setup();
    const { fake } = renderWithFake(<MailPage onAsk={() => undefined} />, {
      mail: {
        accounts: [ACCOUNT],
        messages: [item(1, 'Lunch', { draft: 'unsure' })],
        drafts: { 1: DRAFT },
        sendFails: 'refused',
      },
    });
    await user.click(await screen.findByRole('button', { name: /Lunch/ }));
    const reply = within(await screen.findByRole('group', { name: 'Did “Lunch” go out?' }));
    // Only the answers send an unsure reply, after the warning.
    expect(screen.queryByRole('button', { name: 'Send' })).toBeNull();
    await user.click(reply.getByRole('button', { name: 'Send it anyway' }));
    await user.click(reply.getByRole('button', { name: 'Send again' }));
    expect(await reply.findByRole('alert')).toHaveTextContent('The mail server refused the reply.');
    await user.click(reply.getByRole('button', { name: 'It was sent' }));
    expect(await screen.findByText('Marked as sent.')).toBeInTheDocument();
    expect(mailCalls(fake).filter(([m]) => m === 'markSent' || m === 'send')).toEqual([
      ['send', { id: 1, anyway: true }],
      ['markSent', { id: 1 }],
    ]);
  });

  it('settles on their rows the replies whose send may have gone out', async () => {
    const user = userEvent.setup();
    const { fake } = renderWithFake(<MailPage onAsk={() => undefined} />, {
      mail: {
        accounts: [ACCOUNT],
        messages: [item(1, 'Lunch', { draft: 'unsure' }), item(2, 'Boat', { draft: 'unsure' })],
        drafts: { 1: DRAFT, 2: DRAFT },
        unsettled: [1, 2],
      },
    });
    const lunch = within(await screen.findByRole('group', { name: 'Did “Lunch” go out?' }));
    // The row says why it asks, not only "Sent?".
    expect(lunch.getByText(/It’s not known whether this reply went out\. Look in your Sent folder/)).toBeVisible();
    await user.click(lunch.getByRole('button', { name: 'It was sent' }));
    await waitFor(() => expect(screen.queryByRole('group', { name: 'Did “Lunch” go out?' })).toBeNull());
    expect(screen.getByText('Lunch').closest('li')).toHaveTextContent('Replied');

    const boat = within(screen.getByRole('group', { name: 'Did “Boat” go out?' }));
    await user.click(boat.getByRole('button', { name: 'Send it anyway' }));
    expect(boat.getByRole('status')).toHaveTextContent('If it went out already, sending it again makes it arrive twice.');
    // Kept back: nothing is sent.
    await user.click(boat.getByRole('button', { name: 'Don’t send' }));
    expect(boat.queryByRole('status')).toBeNull();
    await user.click(boat.getByRole('button', { name: 'Send it anyway' }));
    await user.click(boat.getByRole('button', { name: 'Send again' }));
    await waitFor(() => expect(screen.getByText('Boat').closest('li')).toHaveTextContent('Replied'));
    expect(mailCalls(fake).filter(([m]) => m === 'markSent' || m === 'send')).toEqual([
      ['markSent', { id: 1 }],
      ['send', { id: 2, anyway: true }],
    ]);
  });
});

describe('mail page: calendar', () => {
  const TOO_SLOW = {
    code: 'calendarRead',
    params: { reason: 'tooSlow', host: 'cal.example.org', account: 'ann@example.org' },
    detail: 'cal.example.org: the calendar server took too long to read the events',
  };
  const ON_CALENDAR = { ...ACCOUNT, server: { ...ACCOUNT.server, caldavUrl: 'https://cal.example.org/' } };
  const event = (id: string, startMs: number, endMs: number) => ({
    id,
    calendarId: 'a1:/cal/work/',
    title: id,
    startMs,
    endMs,
    allDay: false,
    location: null,
  });

  it('says the events are loading until they come, then shows a late event on its days with its times', async () => {
    const monday = new Date();
    monday.setHours(0, 0, 0, 0);
    monday.setDate(monday.getDate() - ((monday.getDay() + 6) % 7));
    const at = (day: number, hour: number) =>
      new Date(monday.getFullYear(), monday.getMonth(), monday.getDate() + day, hour).getTime();
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    renderWithFake(<MailPage onAsk={() => undefined} />, {
      mail: {
        accounts: [ON_CALENDAR],
        calendars: [{ id: 'a1:/cal/work/', name: 'work', account: 'ann@example.org' }],
        events: [event('Night shift', at(4, 22), at(5, 2)), event('Lunch', at(1, 12), at(1, 13))],
      },
      backend: (fake) => ({
        listen: fake.listen,
        invoke: async (command, args) => {
          if (command === 'mail_call' && args.method === 'events') await held;
          return fake.invoke(command, args);
        },
      }),
    });
    expect(await screen.findByText('Loading the events…')).toBeInTheDocument();
    expect(screen.queryByText('Nothing planned')).toBeNull();
    release();
    await screen.findByText('Lunch');
    expect(screen.queryByText('Loading the events…')).toBeNull();
    const [friday, saturday] = screen.getAllByText('Night shift').map((title) => title.closest('li')!);
    expect(friday.closest('li.mail-day')).toHaveTextContent(/Fri/);
    expect(friday).toHaveTextContent('10:00 PM – 2:00 AM Night shift');
    expect(saturday.closest('li.mail-day')).toHaveTextContent(/Sat/);
    expect(saturday).toHaveTextContent('Continues until 2:00 AM Night shift');
    expect(screen.getByText('Lunch').closest('li')).toHaveTextContent('12:00 PM – 1:00 PM Lunch');
  });

  it("shows the week's events and reads every account afresh on a retry", async () => {
    const user = userEvent.setup();
    const now = new Date();
    const start = new Date(now.getFullYear(), now.getMonth(), now.getDate(), 10).getTime();
    const { fake } = renderWithFake(<MailPage onAsk={() => undefined} />, {
      mail: {
        accounts: [ACCOUNT],
        calendars: [{ id: 'a1:/cal/work/', name: 'work', account: 'ann@example.org' }],
        events: [
          {
            id: 'e1',
            calendarId: 'a1:/cal/work/',
            title: 'Standup',
            startMs: start,
            endMs: start + 900000,
            allDay: false,
            location: 'Room 2',
          },
        ],
        calendarProblems: [TOO_SLOW, TOO_SLOW],
      },
    });
    expect(await screen.findByText('Standup')).toBeInTheDocument();
    // In words, once, with the server's own text behind the disclosure.
    expect(screen.getAllByText('The calendar server cal.example.org took too long to answer.')).toHaveLength(1);
    expect(screen.getByText(TOO_SLOW.detail!, { selector: 'pre' })).toBeInTheDocument();
    // Days are free only as far as every calendar could be read.
    expect(screen.queryByText('Nothing planned')).toBeNull();
    await user.click(screen.getByRole('button', { name: 'Try again' }));
    await waitFor(() => expect(screen.queryByText(/took too long/)).toBeNull());
    expect(screen.getAllByText('Nothing planned')).toHaveLength(6);
    const calendarCalls = mailCalls(fake)
      .filter(([m]) => m === 'calendars' || m === 'events')
      .map(([m, p]) => [m, Object.keys(p as object)]);
    expect(calendarCalls.slice(-2)).toEqual([
      ['calendars', ['retry']],
      ['events', ['fromMs', 'toMs']],
    ]);
  });
});

describe('mail frame', () => {
  function renderFrame(onLink = vi.fn(), onFail = vi.fn()) {
    render(
      <I18nProvider initial="en">
        <MailFrame html="<p>hello</p>" remote={false} onFail={onFail} onLink={onLink} />
      </I18nProvider>,
    );
    const frame = screen.getByTestId('mail-frame') as HTMLIFrameElement;
    const win = frame.contentWindow!;
    const posted = vi.spyOn(win, 'postMessage').mockImplementation(() => undefined);
    const from = (source: Window | null, data: unknown) =>
      act(() => {
        window.dispatchEvent(new MessageEvent('message', { data, source }));
      });
    return { posted, win, from, onLink, onFail };
  }

  it('shows the message once, with a token that its links and hovers must carry', () => {
    const { posted, win, from, onLink } = renderFrame();
    from(window, { zqvFrame: 'ready' });
    expect(posted).not.toHaveBeenCalled();
    from(win, { zqvFrame: 'ready' });
    from(win, { zqvFrame: 'ready' });
    expect(posted).toHaveBeenCalledTimes(1);
    const [shown, target] = posted.mock.calls[0] as [{ zqvFrame: string; html: string; token: string }, string];
    expect(shown).toMatchObject({ zqvFrame: 'show', html: '<p>hello</p>' });
    expect(shown.token).toMatch(/^[0-9a-f]{32}$/);
    expect(target).toBe('*');

    from(win, { zqvFrame: 'link', token: 'guessed', href: 'https://evil.example/' });
    from(win, { zqvFrame: 'link', token: shown.token, href: 'javascript:alert(1)' });
    from(window, { zqvFrame: 'link', token: shown.token, href: 'https://other.example/' });
    from(win, { zqvFrame: 'link', token: shown.token, href: 'https://example.com/a' });
    expect(onLink.mock.calls).toEqual([['https://example.com/a']]);

    from(win, { zqvFrame: 'hover', token: shown.token, href: 'https://example.com/b' });
    expect(screen.getByText('Opens https://example.com/b')).toBeInTheDocument();
    from(win, { zqvFrame: 'height', height: 640 });
    expect(screen.getByTestId('mail-frame').style.height).toBe('640px');
  });

  it('falls back when the frame reports an error', () => {
    const { win, from, onFail } = renderFrame();
    from(win, { zqvFrame: 'error', message: 'boom' });
    expect(onFail).toHaveBeenCalledWith('boom');
  });
});

describe('mail settings', () => {
  it('changes one switch at a time', async () => {
    const user = userEvent.setup();
    const { fake } = renderWithFake(<MailSettings />);
    const actions = await screen.findByRole('checkbox', { name: 'Let the agent send mail and move mail to Trash' });
    expect(actions).not.toBeChecked();
    await user.click(actions);
    await waitFor(() => expect(actions).toBeChecked());
    expect(mailCalls(fake).filter(([m]) => m === 'setSettings')).toEqual([['setSettings', { agentActions: true }]]);
  });
});
