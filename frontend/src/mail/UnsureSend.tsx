import { useState } from 'react';
import { ProblemView } from '../components/ProblemView';
import { useAction } from '../components/useAction';
import { useI18n } from '../i18n/I18nProvider';
import * as client from './client';

export type UnsureAnswer = 'markedSent' | 'sent' | 'sentUntidy';

interface Props {
  id: number;
  /** What the reply is, for the answers' label. */
  subject: string;
  onAnswered: (answer: UnsureAnswer) => void;
  /** Runs before a send (the editor saves a changed reply first). */
  beforeSend?: () => Promise<void>;
  /** Says why it asks: where nothing else around the answers does (a row of the list). */
  explain?: boolean;
}

/**
 * The person's two answers to a reply whose send may or may not have gone
 * out: it was sent ("markSent"), or send it anyway ("send" with "anyway",
 * once they know it may arrive twice), which also lets go a send whose
 * outcome was never written.
 */
export function UnsureSend({ id, subject, onAnswered, beforeSend, explain = false }: Props) {
  const { t } = useI18n();
  const [confirming, setConfirming] = useState(false);
  const { busy, error, run } = useAction();

  const answer = async (step: () => Promise<UnsureAnswer>) => {
    const answered = await run(step);
    setConfirming(false);
    if (answered) onAnswered(answered);
  };
  const markSent = () => answer(async () => (await client.markSent(id), 'markedSent'));
  const sendAnyway = () =>
    answer(async () => {
      await beforeSend?.();
      return (await client.send(id, { anyway: true })) ? 'sent' : 'sentUntidy';
    });

  return (
    <div className="mail-unsure" role="group" aria-label={t('mail.unsure.question', { subject })}>
      {explain && !confirming && <p className="muted mail-unsure-why">{t('mail.draft.unsure')}</p>}
      {confirming ? (
        <>
          <p role="status">{t('mail.unsure.twice')}</p>
          <button type="button" className="button button-primary" disabled={busy} onClick={() => void sendAnyway()}>
            {t('mail.unsure.sendAgain')}
          </button>
          <button type="button" className="button" disabled={busy} onClick={() => setConfirming(false)}>
            {t('mail.unsure.keep')}
          </button>
        </>
      ) : (
        <>
          <button type="button" className="button" disabled={busy} onClick={() => void markSent()}>
            {t('mail.unsure.wasSent')}
          </button>
          <button type="button" className="button" disabled={busy} onClick={() => setConfirming(true)}>
            {t('mail.unsure.sendAnyway')}
          </button>
        </>
      )}
      <ProblemView error={error} />
    </div>
  );
}
