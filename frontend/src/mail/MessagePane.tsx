import { useEffect, useState } from 'react';
import { Facts } from '../components/Facts';
import { ProblemView } from '../components/ProblemView';
import { useI18n } from '../i18n/I18nProvider';
import { formatFileSize } from '../units';
import * as client from './client';
import { DraftEditor } from './DraftEditor';
import { MailFrame } from './MailFrame';
import { inviteStart } from './logic';
import type { Attachment, ForwardedMessage, MailListItem, MessageView } from './records';

/** Draft states in which a saved reply can be looked at. */
const DRAFT_SHOWN = new Set(['drafted', 'unsure', 'sending', 'sent']);

interface Props {
  item: MailListItem;
  onClose: () => void;
  /** The reply's state changed (saved, sent): the list reloads. */
  onChanged: () => void;
}

/**
 * One message, fetched from its server without marking it read: its safe HTML
 * in the mail frame with remote images held back until asked for, or its
 * text; below it the reply draft when there is one.
 */
export function MessagePane({ item, onClose, onChanged }: Props) {
  const { lang, t } = useI18n();
  const [view, setView] = useState<MessageView | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [remote, setRemote] = useState(false);
  const [asText, setAsText] = useState(false);

  useEffect(() => {
    let live = true;
    client.read(item.id).then(
      (v) => live && setView(v),
      (e) => live && setError(e),
    );
    return () => {
      live = false;
    };
  }, [item.id]);

  const html = view && !asText ? (remote && view.remoteHtml) || view.html : null;
  const date = new Intl.DateTimeFormat(lang, { dateStyle: 'medium', timeStyle: 'short' }).format(new Date(item.dateMs));
  const invite = item.hasInvite ? inviteStart(item, lang) : null;

  return (
    <article className="mail-message card" aria-labelledby={`mail-subject-${item.id}`}>
      <header className="mail-message-head">
        <h2 id={`mail-subject-${item.id}`}>{item.subject || t('mail.list.noSubject')}</h2>
        <button type="button" className="button button-quiet" onClick={onClose}>
          {t('mail.read.close')}
        </button>
      </header>
      <p className="muted">
        {t('mail.read.from', { name: item.fromName || item.fromAddr, address: item.fromAddr })} · {date}
      </p>
      {invite && <p className="mail-invite">{t('mail.read.invite', { when: invite })}</p>}
      {view && view.attachments.length > 0 && <Attachments list={view.attachments} />}
      <ProblemView error={error} />
      {!view && !error && <p className="muted">{t('mail.read.loading')}</p>}
      {view && view.blocked > 0 && !remote && !asText && (
        <div className="notice mail-blocked" role="status">
          <span>{t('mail.read.blocked', { count: view.blocked })}</span>{' '}
          <button type="button" className="button" onClick={() => setRemote(true)}>
            {t('mail.read.showImages')}
          </button>
        </div>
      )}
      {view && html !== null && (
        <MailFrame
          key={`${item.id}:${remote}`}
          html={html}
          remote={remote && view.remoteHtml !== null}
          onFail={() => setAsText(true)}
          onEscape={onClose}
        />
      )}
      {view && html === null && <pre className="mail-text">{view.text}</pre>}
      {view?.forwarded?.map((message, i) => (
        <Forwarded key={i} message={message} />
      ))}
      {DRAFT_SHOWN.has(item.draft ?? '') && <DraftEditor item={item} onChanged={onChanged} />}
    </article>
  );
}

/** A message forwarded in this one: its headers and its text. */
function Forwarded({ message }: { message: ForwardedMessage }) {
  const { lang, t } = useI18n();
  const rows: Array<[string, string]> = [
    [t('mail.read.forwardedFrom'), message.from],
    [t('mail.draft.to'), message.to.join(', ')],
    [
      t('mail.read.forwardedDate'),
      message.dateMs === null
        ? ''
        : new Intl.DateTimeFormat(lang, { dateStyle: 'medium', timeStyle: 'short' }).format(new Date(message.dateMs)),
    ],
    [t('mail.draft.subject'), message.subject || t('mail.list.noSubject')],
  ];
  return (
    <section className="mail-forwarded" aria-label={t('mail.read.forwarded')}>
      <h3>{t('mail.read.forwarded')}</h3>
      <Facts rows={rows} />
      <pre className="mail-text">{message.text}</pre>
    </section>
  );
}

/** The message's attachments as it describes them: name, type and size. */
function Attachments({ list }: { list: readonly Attachment[] }) {
  const { lang, t } = useI18n();
  return (
    <ul className="mail-attachments" aria-label={t('mail.read.attachments', { count: list.length })}>
      {list.map((a, i) => (
        <li key={i}>
          <span className="mail-attachment-name">{a.name ?? t('mail.read.unnamed')}</span>{' '}
          <span className="muted">
            {[a.contentType, formatFileSize(a.size, lang)].filter((part) => part !== '').join(' · ')}
          </span>
        </li>
      ))}
    </ul>
  );
}
