import { TechnicalDetails } from '../components/ProblemView';
import { useI18n } from '../i18n/I18nProvider';
import type { ModelOption } from './engine';
import { describeTurnFailure } from './turnFailure';

/** A failed turn: its sentence, and the message as it came behind a disclosure when the page said it in its own words. */
export function TurnFailureNote({ message, model }: { message: string | null; model: ModelOption | null }) {
  const { lang } = useI18n();
  const failure = describeTurnFailure(message, model, lang);
  return (
    <div className="item item-note item-note-failed" role="alert">
      <p className="item-note-sentence">{failure.sentence}</p>
      <TechnicalDetails detail={failure.detail} />
    </div>
  );
}
