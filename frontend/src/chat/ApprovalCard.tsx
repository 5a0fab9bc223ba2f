import { useId, useState } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import {
  decisionResult,
  elicitationResult,
  formContent,
  initialValues,
  type Approval,
  type Choice,
  type FormField,
  type FormValues,
} from './approvals';
import { revealInvisible } from './display';
import type { FileChange } from './items';
import { FileChanges } from './ItemView';
import { MailCardActions, MailCardBody, mailCardTitle } from './MailCard';
import { serverPart, toolPart } from './serverParts';

export type Answer = (key: string, choice: Choice, result: unknown) => void;

function Field({
  field,
  value,
  onChange,
}: {
  field: FormField;
  value: FormValues[string];
  onChange(next: FormValues[string]): void;
}) {
  const { t } = useI18n();
  const id = useId();
  const label = (
    <>
      {revealInvisible(field.label)}
      {field.required && <span className="muted"> ({t('chat.approval.required')})</span>}
    </>
  );
  const description = field.description && <span className="hint-inline">{revealInvisible(field.description)}</span>;
  switch (field.type) {
    case 'boolean':
      return (
        <label className="check form-field">
          <input type="checkbox" checked={value === true} onChange={(e) => onChange(e.target.checked)} />
          <span>
            {label}
            {description}
          </span>
        </label>
      );
    case 'choices': {
      const chosen = Array.isArray(value) ? value : [];
      return (
        <fieldset className="form-field">
          <legend>{label}</legend>
          {description}
          {field.options.map((option) => (
            <label key={option.value} className="check">
              <input
                type="checkbox"
                checked={chosen.includes(option.value)}
                onChange={(e) =>
                  onChange(e.target.checked ? [...chosen, option.value] : chosen.filter((v) => v !== option.value))
                }
              />
              <span>{revealInvisible(option.label)}</span>
            </label>
          ))}
        </fieldset>
      );
    }
    case 'choice':
      return (
        <div className="form-field">
          <label htmlFor={id}>{label}</label>
          {description}
          <select id={id} className="select" value={String(value)} onChange={(e) => onChange(e.target.value)}>
            {field.options.map((option) => (
              <option key={option.value} value={option.value}>
                {revealInvisible(option.label)}
              </option>
            ))}
          </select>
        </div>
      );
    default:
      return (
        <div className="form-field">
          <label htmlFor={id}>{label}</label>
          {description}
          <input
            id={id}
            className="text-input"
            type={field.type === 'text' ? 'text' : 'number'}
            step={field.type === 'integer' ? 1 : 'any'}
            value={String(value)}
            onChange={(e) => onChange(e.target.value)}
          />
        </div>
      );
  }
}

function ElicitationForm({
  approval,
  onAnswer,
}: {
  approval: Extract<Approval, { kind: 'elicitation' }>;
  onAnswer: Answer;
}) {
  const { t } = useI18n();
  const [values, setValues] = useState<FormValues>(() => initialValues(approval.fields));
  const content = formContent(approval.fields, values);
  const waiting = approval.sent !== null;
  return (
    <>
      {approval.fields.map((field) => (
        <Field
          key={field.name}
          field={field}
          value={values[field.name]}
          onChange={(next) => setValues((v) => ({ ...v, [field.name]: next }))}
        />
      ))}
      <div className="approval-actions">
        <button
          type="button"
          className="button button-primary"
          disabled={waiting || content === null}
          onClick={() => onAnswer(approval.key, 'accept', elicitationResult(content ?? {}))}
        >
          {t('chat.approval.accept')}
        </button>
        <button
          type="button"
          className="button"
          disabled={waiting}
          onClick={() => onAnswer(approval.key, 'decline', elicitationResult(null))}
        >
          {t('chat.approval.decline')}
        </button>
      </div>
    </>
  );
}

/** A question from the agent, answered here or by another of its clients, whichever comes first. */
export function ApprovalCard({
  approval,
  changes,
  askingChats = null,
  onAnswer,
}: {
  approval: Approval;
  changes: readonly FileChange[];
  /** The chat apps whose tools ask in this conversation, where its own permissions let them go ahead. */
  askingChats?: string | null;
  onAnswer: Answer;
}) {
  const { t } = useI18n();
  const titleId = useId();
  const waiting = approval.sent !== null;
  const decide = (choice: Choice) => onAnswer(approval.key, choice, decisionResult(choice));
  const mail = approval.kind === 'elicitation' ? approval.mail : null;

  const title = mail
    ? mailCardTitle(mail, t)
    : approval.kind === 'command'
      ? t('chat.approval.command')
      : approval.kind === 'fileChange'
        ? t('chat.approval.fileChange')
        : approval.media
          ? t('chat.approval.mediaConsentTitle', { service: revealInvisible(approval.media.service) })
          : approval.web
            ? t('chat.approval.webConsentTitle', { service: revealInvisible(approval.web.service) })
            : t('chat.approval.elicitation', { server: serverPart(approval.server, t) });

  return (
    <section className="approval" aria-labelledby={titleId}>
      <h2 id={titleId} className="approval-title">
        {title}
      </h2>
      {approval.kind === 'command' && (
        <>
          <pre className="output approval-command">{revealInvisible(approval.command)}</pre>
          {approval.cwd && <p className="muted">{t('chat.approval.cwd', { folder: revealInvisible(approval.cwd) })}</p>}
        </>
      )}
      {approval.kind === 'fileChange' && (
        <>
          {changes.length > 0 && <FileChanges changes={changes} />}
          {approval.grantRoot && <p>{t('chat.approval.grantRoot', { folder: revealInvisible(approval.grantRoot) })}</p>}
        </>
      )}
      {mail && <MailCardBody card={mail} />}
      {approval.kind === 'elicitation' && !mail && (
        <>
          <p className="approval-message">
            {approval.media
              ? t(approval.media.withImages ? 'chat.approval.mediaConsentImages' : 'chat.approval.mediaConsent', {
                  service: revealInvisible(approval.media.service),
                  model: revealInvisible(approval.media.model),
                })
              : approval.web
                ? t('chat.approval.webConsent', { service: revealInvisible(approval.web.service) })
                : approval.tool
                  ? t('chat.approval.tool', {
                      server: serverPart(approval.server, t),
                      tool: toolPart(approval.server, approval.tool.name, t),
                    })
                  : revealInvisible(approval.message)}
          </p>
          {approval.url && (
            <p className="approval-url">{t('chat.approval.url', { url: revealInvisible(approval.url) })}</p>
          )}
          {approval.tool && askingChats && (
            <p className="muted">{t('chat.approval.heldByChat', { channels: askingChats })}</p>
          )}
        </>
      )}
      {approval.kind !== 'elicitation' && approval.reason && (
        <p>{t('chat.approval.reason', { reason: revealInvisible(approval.reason) })}</p>
      )}

      {mail ? (
        <MailCardActions
          card={mail}
          waiting={waiting}
          onAnswer={(choice, result) => onAnswer(approval.key, choice, result)}
        />
      ) : approval.kind === 'elicitation' ? (
        <ElicitationForm approval={approval} onAnswer={onAnswer} />
      ) : (
        <div className="approval-actions">
          <button type="button" className="button button-primary" disabled={waiting} onClick={() => decide('accept')}>
            {t('chat.approval.allow')}
          </button>
          <button type="button" className="button" disabled={waiting} onClick={() => decide('decline')}>
            {t('chat.approval.deny')}
          </button>
        </div>
      )}
      {waiting && (
        <p className="muted" role="status">
          {approval.kind === 'elicitation'
            ? t(approval.sent === 'accept' ? 'chat.approval.accepted' : 'chat.approval.declined')
            : t(approval.sent === 'accept' ? 'chat.approval.allowed' : 'chat.approval.denied')}
        </p>
      )}
      {approval.error && (
        <p className="error-text" role="alert">
          {t('chat.approval.sendFailed', { message: approval.error })}
        </p>
      )}
    </section>
  );
}
