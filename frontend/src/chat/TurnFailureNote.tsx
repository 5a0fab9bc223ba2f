import { ProblemView, TechnicalDetails } from '../components/ProblemView';
import { useAction } from '../components/useAction';
import { useI18n } from '../i18n/I18nProvider';
import type { ModelOption } from './engine';
import type { AfterNote } from './items';
import { describeTurnFailure } from '../runtime/turnFailure';

/** Starts the model on this computer; what the chat's notes offer when it is stopped. */
export type StartModel = () => Promise<unknown>;

/**
 * A failed turn: its sentence, and the message as it came behind a
 * disclosure when the page said it in its own words; for a turn the stopped
 * model couldn't take, the button that starts it, and once it is ready, the
 * one that sends the question again, in a note that no longer alarms. Once
 * the person wrote again, a ready model is no news: the note says the
 * question went again, or goes when they asked something else.
 */
export function TurnFailureNote({
  message,
  model,
  startModel,
  sendAgain,
  followed,
}: {
  message: string | null;
  model: ModelOption | null;
  startModel?: StartModel;
  /** Sends the question the turn answered once more; offered only where that can be done now. */
  sendAgain?: () => void;
  /** What the person wrote after the failed turn, if anything. */
  followed?: AfterNote;
}) {
  const { lang, t } = useI18n();
  const starting = useAction();
  const failure = describeTurnFailure(message, model, lang);
  const start = () => {
    if (startModel) void starting.run(startModel);
  };
  // A model ready to take the question again is good news, not an alarm.
  const ready = failure.sendAgain === true;
  if (ready && followed === 'wentOn') return null;
  const sentAgain = ready && followed === 'askedAgain';
  return (
    <div className={`item item-note ${ready ? 'item-note-ready' : 'item-note-failed'}`} role={ready ? 'status' : 'alert'}>
      <p className="item-note-sentence">{sentAgain ? t('chat.failure.sentAgain') : failure.sentence}</p>
      {failure.start && startModel && (
        <button type="button" className="button" disabled={starting.busy} onClick={start}>
          {t(failure.start)}
        </button>
      )}
      {ready && !followed && sendAgain && (
        <button type="button" className="button" onClick={sendAgain}>
          {t('chat.failure.sendAgain')}
        </button>
      )}
      <ProblemView error={starting.error} />
      <TechnicalDetails detail={failure.detail} />
    </div>
  );
}
