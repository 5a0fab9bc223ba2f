import { useMemo, useState } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import { textPieces, textStart } from '../shownText';
import { withoutControls as plain } from './display';

/** A message longer than this shows its start until the person asks for the rest. */
export const SHOWN_UNITS = 3000;
export const SHOWN_LINES = 40;
/** The whole of a long message is laid out in blocks of about this many code units. */
const PIECE_UNITS = 4096;

/**
 * A person's message as the conversation shows it: as typed, and, when it is
 * long, its start with "Show all" (a pasted megabyte laid out at once held the
 * opening conversation up for seconds). The whole one comes in blocks, each
 * laid out only once it is near the view.
 */
export function UserText({ text }: { text: string }) {
  const { t } = useI18n();
  const [whole, setWhole] = useState(false);
  const start = useMemo(() => textStart(text, SHOWN_UNITS, SHOWN_LINES), [text]);
  const pieces = useMemo(() => (whole ? textPieces(plain(text), PIECE_UNITS) : null), [whole, text]);
  if (start === null) return <p className="user-text">{plain(text)}</p>;
  if (pieces === null) {
    return (
      <>
        <p className="user-text">{plain(start)}…</p>
        <button type="button" className="button button-quiet user-text-all" onClick={() => setWhole(true)}>
          {t('chat.item.showAll')}
        </button>
      </>
    );
  }
  return (
    <div className="user-text user-text-pieces">
      {pieces.map((piece, i) => (
        <p key={i} className="user-text-piece">
          {piece}
        </p>
      ))}
    </div>
  );
}
