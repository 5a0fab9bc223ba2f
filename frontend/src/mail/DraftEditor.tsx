import { useEffect, useId, useState } from 'react';
import { ProblemView } from '../components/ProblemView';
import { useAction } from '../components/useAction';
import { useI18n } from '../i18n/I18nProvider';
import * as client from './client';
import { splitAddresses } from './logic';
import type { Draft, MailListItem } from './records';
import { UnsureSend } from './UnsureSend';

type Outcome = 'saved' | 'savedLocally' | 'sent' | 'sentUntidy' | 'markedSent' | null;

/**
 * The saved reply of one message: edited and saved ("editDraft"), sent
 * ("send"), or, after a send whose outcome is unknown, settled by the
 * person's word: it was sent, or send it anyway.
 */
export function DraftEditor({ item, onChanged }: { item: MailListItem; onChanged: () => void }) {
  const { t } = useI18n();
  const id = useId();
  const [draft, setDraft] = useState<Draft | null | undefined>(undefined);
  const [to, setTo] = useState('');
  const [cc, setCc] = useState('');
  const [subject, setSubject] = useState('');
  const [body, setBody] = useState('');
  const [dirty, setDirty] = useState(false);
  const [outcome, setOutcome] = useState<Outcome>(null);
  const [loadError, setLoadError] = useState<unknown>(null);
  const action = useAction();

  const fill = (d: Draft | null) => {
    setDraft(d);
    if (!d) return;
    setTo(d.to.join(', '));
    setCc(d.cc.join(', '));
    setSubject(d.subject);
    setBody(d.body);
    setDirty(false);
  };

  useEffect(() => {
    let live = true;
    client.draft(item.id).then(
      (d) => live && fill(d),
      (e) => live && setLoadError(e),
    );
    return () => {
      live = false;
    };
  }, [item.id]);

  const act = async (step: () => Promise<Outcome>) => {
    setOutcome(null);
    const done = await action.run(step);
    if (!done) return;
    setOutcome(done);
    onChanged();
  };

  const save = async () => {
    const saved = await client.editDraft(item.id, { to: splitAddresses(to), cc: splitAddresses(cc), subject, body });
    fill(saved.draft);
    return saved.inDrafts ? 'saved' : 'savedLocally';
  };

  // A changed reply is saved first: "send" sends what is saved.
  const send = async (): Promise<Outcome> => {
    if (dirty) await save();
    return (await client.send(item.id)) ? 'sent' : 'sentUntidy';
  };

  if (draft === undefined) return <ProblemView error={loadError} />;
  if (draft === null) return <p className="muted">{t('mail.draft.none')}</p>;

  const sent = item.draft === 'sent' || outcome === 'sent' || outcome === 'sentUntidy' || outcome === 'markedSent';
  const unsure = item.draft === 'unsure' && !sent;
  const edit =
    <T,>(set: (v: T) => void) =>
    (v: T) => {
      set(v);
      setDirty(true);
    };

  return (
    <section className="mail-draft" aria-labelledby={`${id}-title`}>
      <h3 id={`${id}-title`}>{t('mail.draft.title')}</h3>
      {unsure && (
        <div className="notice" role="status">
          <p>{t('mail.draft.unsure')}</p>
          <UnsureSend
            id={item.id}
            subject={item.subject || t('mail.list.noSubject')}
            beforeSend={
              dirty
                ? async () => {
                    await save();
                  }
                : undefined
            }
            onAnswered={(answer) => {
              setOutcome(answer);
              onChanged();
            }}
          />
        </div>
      )}
      <div className="setting">
        <label htmlFor={`${id}-to`}>{t('mail.draft.to')}</label>
        <input
          id={`${id}-to`}
          className="text-input"
          value={to}
          readOnly={sent}
          onChange={(e) => edit(setTo)(e.target.value)}
        />
      </div>
      <div className="setting">
        <label htmlFor={`${id}-cc`}>{t('mail.draft.cc')}</label>
        <input
          id={`${id}-cc`}
          className="text-input"
          value={cc}
          readOnly={sent}
          onChange={(e) => edit(setCc)(e.target.value)}
        />
      </div>
      <div className="setting">
        <label htmlFor={`${id}-subject`}>{t('mail.draft.subject')}</label>
        <input
          id={`${id}-subject`}
          className="text-input"
          value={subject}
          readOnly={sent}
          onChange={(e) => edit(setSubject)(e.target.value)}
        />
      </div>
      <div className="setting">
        <label htmlFor={`${id}-body`}>{t('mail.draft.body')}</label>
        <textarea
          id={`${id}-body`}
          rows={10}
          value={body}
          readOnly={sent}
          onChange={(e) => edit(setBody)(e.target.value)}
        />
      </div>
      {draft.quoted && <pre className="mail-quoted muted">{draft.quoted}</pre>}
      {!sent && (
        <div className="setting-actions">
          <button type="button" className="button" disabled={action.busy || !dirty} onClick={() => void act(save)}>
            {t('mail.draft.save')}
          </button>
          {!unsure && (
            <button type="button" className="button" disabled={action.busy} onClick={() => void act(send)}>
              {t('mail.draft.send')}
            </button>
          )}
        </div>
      )}
      {outcome && (
        <p className="muted" role="status">
          {t(`mail.draft.outcome.${outcome}`)}
        </p>
      )}
      {!outcome && sent && <p className="muted">{t('mail.draft.alreadySent')}</p>}
      <ProblemView error={action.error} />
    </section>
  );
}
