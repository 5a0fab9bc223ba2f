import { useCallback, useEffect, useState } from 'react';
import { ProblemView } from '../components/ProblemView';
import { useAction } from '../components/useAction';
import { useI18n, type Translate } from '../i18n/I18nProvider';
import { textLine } from '../shownText';
import { AccountSetup } from './AccountSetup';
import { CalendarPanel } from './CalendarPanel';
import * as client from './client';
import { errandLine } from './errand';
import { inviteStart } from './logic';
import { MessagePane } from './MessagePane';
import type { AccountsReply, AccountView, MailListItem, MessagesReply, SyncResult } from './records';
import { UnsureSend } from './UnsureSend';

interface Props {
  /** Starts a conversation with the agent with this message (sorting, drafting), one text per part. */
  onAsk: (parts: string[]) => void;
}

/**
 * Mail: the accounts and their state, one inbox for all of them, the open
 * message with its reply, and the accounts' calendars. Sorting and reply
 * drafts are handed to the agent in a conversation that carries the errand's
 * code.
 */
export function MailPage({ onAsk }: Props) {
  const { t } = useI18n();
  const [accounts, setAccounts] = useState<AccountsReply | null>(null);
  const [inbox, setInbox] = useState<MessagesReply | null>(null);
  const [openId, setOpenId] = useState<number | null>(null);
  const [adding, setAdding] = useState(false);
  // The inbox's actions one at a time, and which one runs (the sync button says so).
  const action = useAction();
  const [acting, setActing] = useState<string | null>(null);
  const [synced, setSynced] = useState<SyncResult[] | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const loading = useAction();
  const [calendarReload, setCalendarReload] = useState(0);

  const { run: load } = loading;
  const refresh = useCallback(
    () =>
      load(async () => {
        const [a, m] = await Promise.all([client.accounts(), client.messages()]);
        setAccounts(a);
        setInbox(m);
      }),
    [load],
  );

  useEffect(() => {
    void refresh();
  }, [refresh]);

  const act = (name: string, step: () => Promise<void>) => {
    setNotice(null);
    setActing(name);
    return action.run(step);
  };

  const sync = () =>
    act('sync', async () => {
      setSynced(await client.sync());
      await refresh();
    });
  const syncing = action.busy && acting === 'sync';

  const check = () =>
    act('check', async () => {
      const checked = await client.check();
      setAccounts((old) => old && { ...old, accounts: checked });
    });

  const added = (account: AccountView) => {
    setAdding(false);
    setNotice(t('mail.accounts.added', { address: account.address }));
    setCalendarReload((n) => n + 1);
    void refresh();
  };

  const remove = (account: AccountView) =>
    act('remove', async () => {
      await client.removeAccount(account.id);
      setCalendarReload((n) => n + 1);
      await refresh();
    });

  const sortWithAgent = () =>
    act('sort', async () => {
      const code = await client.startSorting();
      onAsk([t('mail.agent.sort'), errandLine(code)]);
    });

  const picked = (inbox?.messages ?? []).filter((m) => m.picked);
  const draftReplies = () =>
    act('draft', async () => {
      const { count, code } = await client.requestDrafts(picked.map((m) => m.id));
      await refresh();
      if (count > 0 && code) onAsk([t('mail.agent.draft', { count }), errandLine(code)]);
      else setNotice(t('mail.inbox.nothingToDraft'));
    });

  const setPicked = (item: MailListItem, on: boolean) =>
    act('pick', async () => {
      await client.pick(item.id, on);
      setInbox(
        (old) => old && { ...old, messages: old.messages.map((m) => (m.id === item.id ? { ...m, picked: on } : m)) },
      );
    });

  const open = inbox?.messages.find((m) => m.id === openId) ?? null;
  const none = accounts !== null && accounts.accounts.length === 0;

  return (
    <div className="page mail-page">
      <h1>{t('mail.title')}</h1>
      <ProblemView error={loading.error} />
      <ProblemView error={action.error} />
      {notice && (
        <p className="notice-info" role="status">
          {notice}
        </p>
      )}

      {/* With no account yet, the form for the first one stands in place of the empty list. */}
      {!(none && adding) && (
        <section className="card" aria-labelledby="mail-accounts-title" aria-busy={accounts === null}>
          <h2 id="mail-accounts-title">{t('mail.accounts.title')}</h2>
          {none && <p className="muted">{t('mail.accounts.none')}</p>}
          <ul className="mail-accounts">
            {accounts?.accounts.map((a) => (
              <li key={a.id} className={`mail-account state-${a.state}`}>
                <span className="mail-account-address">{a.address}</span>{' '}
                <span className="mail-account-state" data-state={a.state}>
                  {t(`mail.state.${a.state}`)}
                </span>{' '}
                <button type="button" className="button button-quiet" onClick={() => void remove(a)}>
                  {t('mail.accounts.remove', { address: a.address })}
                </button>
              </li>
            ))}
          </ul>
          <div className="setting-actions">
            {!adding && (
              <button type="button" className="button" onClick={() => setAdding(true)}>
                {t('mail.accounts.add')}
              </button>
            )}
            {accounts && accounts.accounts.length > 0 && (
              <button type="button" className="button button-quiet" onClick={() => void check()}>
                {t('mail.accounts.check')}
              </button>
            )}
          </div>
        </section>
      )}

      {adding && accounts && (
        <AccountSetup canSignIn={accounts.canSignIn} onAdded={added} onClose={() => setAdding(false)} />
      )}

      {accounts && accounts.accounts.length > 0 && (
        <section className="card mail-inbox" aria-labelledby="mail-inbox-title">
          <h2 id="mail-inbox-title">{t('mail.inbox.title')}</h2>
          <div className="setting-actions">
            <button type="button" className="button" disabled={syncing} onClick={() => void sync()}>
              {syncing ? t('mail.inbox.syncing') : t('mail.inbox.sync')}
            </button>
            <button type="button" className="button" onClick={() => void sortWithAgent()}>
              {t('mail.inbox.sort')}
            </button>
            <button type="button" className="button" disabled={picked.length === 0} onClick={() => void draftReplies()}>
              {t('mail.inbox.draftReplies', { count: picked.length })}
            </button>
          </div>
          {synced && <SyncSummary results={synced} accounts={accounts.accounts} />}
          {inbox?.summary && <p className="lead mail-summary">{inbox.summary.headline}</p>}
          {inbox && inbox.waitingForAgent > 0 && (
            <p className="muted">{t('mail.inbox.waiting', { count: inbox.waitingForAgent })}</p>
          )}
          {inbox && inbox.messages.length === 0 && <p className="muted">{t('mail.inbox.empty')}</p>}
          <ul className="mail-list">
            {inbox?.messages.map((m) => (
              <InboxRow
                key={m.id}
                item={m}
                open={m.id === openId}
                onOpen={() => setOpenId(m.id)}
                onPick={(on) => void setPicked(m, on)}
                onAnswered={() => void refresh()}
              />
            ))}
          </ul>
        </section>
      )}

      {open && (
        // One pane per message: remote images shown for one never carry over to the next.
        <MessagePane key={open.id} item={open} onClose={() => setOpenId(null)} onChanged={() => void refresh()} />
      )}

      {accounts && accounts.accounts.length > 0 && <CalendarPanel reload={calendarReload} />}
    </div>
  );
}

function SyncSummary({ results, accounts }: { results: SyncResult[]; accounts: AccountView[] }) {
  const { t } = useI18n();
  const address = (id: string) => accounts.find((a) => a.id === id)?.address ?? id;
  return (
    <ul className="mail-sync muted" aria-label={t('mail.inbox.syncResults')}>
      {results.map((r) => (
        <li key={r.accountId}>
          {r.state === null
            ? t('mail.inbox.synced', { address: address(r.accountId), count: r.new })
            : t('mail.inbox.syncFailed', { address: address(r.accountId), state: t(`mail.state.${r.state}`) })}
        </li>
      ))}
    </ul>
  );
}

/** Why the message got its label: the rules' reasons in the page's words, or the agent's as it wrote them. */
function reasonText(item: MailListItem, t: Translate): string | null {
  if (!item.reasonCodes?.length) return item.reason;
  return item.reasonCodes.map((code) => t(`mail.reason.${code}`)).join(t('mail.reason.between'));
}

function InboxRow({
  item,
  open,
  onOpen,
  onPick,
  onAnswered,
}: {
  item: MailListItem;
  open: boolean;
  onOpen: () => void;
  onPick: (on: boolean) => void;
  /** The person settled a reply whose send may have gone out. */
  onAnswered: () => void;
}) {
  const { lang, t } = useI18n();
  const subject = textLine(item.subject) || t('mail.list.noSubject');
  const date = new Intl.DateTimeFormat(lang, {
    month: 'short',
    day: 'numeric',
    hour: 'numeric',
    minute: '2-digit',
  }).format(new Date(item.dateMs));
  const invite = item.hasInvite ? inviteStart(item, lang) : null;
  return (
    <li className={`mail-row${item.unread ? ' unread' : ''}${open ? ' open' : ''}`} data-testid="mail-row">
      <input
        type="checkbox"
        checked={item.picked}
        aria-label={t('mail.list.pick', { subject })}
        onChange={(e) => onPick(e.target.checked)}
      />
      <button type="button" className="mail-row-open" aria-current={open ? 'true' : undefined} onClick={onOpen}>
        <span className="mail-row-from">{textLine(item.fromName || item.fromAddr)}</span>
        <span className="mail-row-subject">{subject}</span>
        <span className="mail-row-snippet muted">{item.headerOnly ? t('mail.list.largeMessage') : item.snippet}</span>
        <span className="mail-row-date muted">{date}</span>
      </button>
      {item.label && (
        <span className={`mail-label label-${item.label}`} title={reasonText(item, t) ?? undefined}>
          {t(`mail.label.${item.label}`)}
        </span>
      )}
      {item.hasAttachments && <span className="mail-chip">{t('mail.list.attachments')}</span>}
      {item.hasInvite && (
        <span className="mail-chip">{invite ? t('mail.list.inviteAt', { when: invite }) : t('mail.list.invite')}</span>
      )}
      {item.draft && <span className="mail-chip">{t(`mail.list.draft.${item.draft}`)}</span>}
      {/* An open row's reply, below the message, holds the same answers. */}
      {item.draft === 'unsure' && !open && <UnsureSend id={item.id} subject={subject} onAnswered={onAnswered} explain />}
    </li>
  );
}
