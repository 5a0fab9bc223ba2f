// When a streamed reply is drawn again. Each draw lays out and paints the
// reply's open block, and a model on this computer (20 to 100 pieces a
// second) shares the processor with the page: a draw is worth its cost only
// when it shows something new. So a piece that begins a word is drawn at
// once, but no sooner than STREAM_DRAW_GAP_MS after the last draw (the
// faster the words come, the more of them each draw shows); a piece that
// begins none (the rest of a word, spaces, a line's end) waits for one that
// does, STREAM_PIECE_HOLD_MS at most. Either way a piece is painted within
// about that long and a frame.

/**
 * The least time between two draws of a stream, in ms: a little shorter
 * than the shim's hold of a model's deltas, so that each run it sends is
 * drawn as it comes. The holds of a streamed word, the shim's, the relay's
 * and this one, are set beside one another in docs/architecture.md ("The
 * holds of a streamed word").
 */
export const STREAM_DRAW_GAP_MS = 45;

/**
 * How long a piece that begins no word waits for one that does, in ms:
 * longer than a model's time between pieces at 20 a second, so that the
 * rest of a word is drawn with the next word.
 */
export const STREAM_PIECE_HOLD_MS = 80;

const isSpace = (code: number) => code === 0x20 || (code >= 0x09 && code <= 0x0d) || code === 0xa0;

/**
 * Chinese and Japanese put no spaces between words: each Han character or
 * kana is counted as a word of its own (the first half of a character past
 * the basic plane, U+20000 to U+2FFFF, too).
 */
const standsAlone = (code: number) =>
  (code >= 0x3040 && code <= 0x30ff) ||
  (code >= 0x31f0 && code <= 0x31ff) ||
  (code >= 0x3400 && code <= 0x4dbf) ||
  (code >= 0x4e00 && code <= 0x9fff) ||
  (code >= 0xf900 && code <= 0xfaff) ||
  (code >= 0xd840 && code <= 0xd87f);

/**
 * Whether `added`, following `before`, begins a word: a letter after a space
 * or after nothing, or a character that is a word of its own.
 */
export function beginsWord(before: string, added: string): boolean {
  let afterSpace = before.length === 0 || isSpace(before.charCodeAt(before.length - 1));
  for (let i = 0; i < added.length; i++) {
    const code = added.charCodeAt(i);
    const space = isSpace(code);
    if (!space && (afterSpace || standsAlone(code))) return true;
    afterSpace = space;
  }
  return false;
}

/**
 * The pacing of one page's stream draws, on times given in ms: told of each
 * change and of each draw, it says when the next draw is due.
 */
export class DrawPacer {
  private lastDraw = -Infinity;
  private oldest: number | null = null;
  private due: number | null = null;

  constructor(
    private readonly gapMs = STREAM_DRAW_GAP_MS,
    private readonly holdMs = STREAM_PIECE_HOLD_MS,
  ) {}

  /**
   * A streamed change came at `now`; `newWord` when it begins a word. Gives
   * when to draw, if that is sooner than the draw already due; else null.
   */
  changed(now: number, newWord: boolean): number | null {
    this.oldest ??= now;
    const soonest = Math.max(now, this.lastDraw + this.gapMs);
    const due = newWord ? soonest : Math.max(soonest, this.oldest + this.holdMs);
    if (this.due !== null && this.due <= due) return null;
    this.due = due;
    return due;
  }

  /** The changes so far were drawn at `now`. */
  drew(now: number): void {
    this.lastDraw = now;
    this.oldest = null;
    this.due = null;
  }
}
