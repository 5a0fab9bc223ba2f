import { useI18n, type Translate } from '../i18n/I18nProvider';
import type { Choice } from './approvals';
import { revealInvisible } from './display';
import { mailResult, type MailAnswer, type MailCard } from './mailCards';

// Everything on these cards comes from mail (addresses, subjects, the body the
// agent wrote), so it is shown as plain text with invisible characters revealed.
const shown = (text: string) => revealInvisible(text.replace(/\r\n?/g, '\n'));

export function mailCardTitle(card: MailCard, t: Translate): string {
  switch (card.kind) {
    case 'consent':
      return t('chat.mail.consentTitle');
    case 'send':
      return t(card.how === 'reply' ? 'chat.mail.sendReplyTitle' : 'chat.mail.sendTitle');
    case 'trash':
      return t('chat.mail.trashTitle', { count: card.count });
  }
}

function Addresses({ label, list }: { label: string; list: string[] }) {
  return (
    <>
      <dt>{label}</dt>
      <dd>{shown(list.join(', '))}</dd>
    </>
  );
}

export function MailCardBody({ card }: { card: MailCard }) {
  const { t } = useI18n();
  switch (card.kind) {
    case 'consent':
      return <p className="approval-message">{t(card.drafts ? 'chat.mail.consentDrafts' : 'chat.mail.consent')}</p>;
    case 'send':
      return (
        <>
          <dl className="mail-card-head">
            <dt>{t('chat.mail.from')}</dt>
            <dd>{shown(card.from)}</dd>
            <Addresses label={t('chat.mail.to')} list={card.to} />
            {card.cc.length > 0 && <Addresses label={t('chat.mail.cc')} list={card.cc} />}
            <dt>{t('chat.mail.subject')}</dt>
            <dd>{card.subject === '' ? t('chat.mail.noSubject') : shown(card.subject)}</dd>
          </dl>
          <pre className="mail-card-body" aria-label={t('chat.mail.body')}>
            {shown(card.body)}
          </pre>
          {card.quoted && <p className="mail-card-quote">{t('chat.mail.quoteFollows')}</p>}
        </>
      );
    case 'trash':
      return (
        <ul className="mail-card-list">
          {card.messages.map((m, i) => (
            <li key={i}>
              <span className="mail-card-from">{shown(m.from)}</span>{' '}
              <span>{m.subject === '' ? t('chat.mail.noSubject') : shown(m.subject)}</span>{' '}
              <span className="muted">{shown(m.account === '' ? m.date : `${m.date} · ${m.account}`)}</span>
            </li>
          ))}
        </ul>
      );
  }
}

/** The card's buttons: allow once, allow for this chat for a while (approvals only), or decline. */
export function MailCardActions({
  card,
  waiting,
  onAnswer,
}: {
  card: MailCard;
  waiting: boolean;
  onAnswer(choice: Choice, result: unknown): void;
}) {
  const { t } = useI18n();
  const answer = (how: MailAnswer) => onAnswer(how === 'decline' ? 'decline' : 'accept', mailResult(how));
  const allowLabel =
    card.kind === 'consent' ? t('chat.approval.allow') : t(card.kind === 'send' ? 'chat.mail.send' : 'chat.mail.trash');
  return (
    <div className="approval-actions">
      <button type="button" className="button button-primary" disabled={waiting} onClick={() => answer('allow')}>
        {allowLabel}
      </button>
      {card.kind !== 'consent' && card.grantMinutes !== null && (
        <button type="button" className="button" disabled={waiting} onClick={() => answer('allowForChat')}>
          {t('chat.mail.allowForChat', { minutes: card.grantMinutes })}
        </button>
      )}
      <button type="button" className="button" disabled={waiting} onClick={() => answer('decline')}>
        {t('chat.approval.deny')}
      </button>
    </div>
  );
}
