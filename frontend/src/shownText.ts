// How much of a person's or a peer's text the page lays out at once. A title,
// a label or a list entry shows a line of it: laid out whole, a pasted
// megabyte cost every later frame of the page its layout (a conversation's
// first message as its entry in the list made each key typed anywhere take
// 40 ms per 100 kB). The whole text stays where the person opens it, and a
// long one shows its start there until they ask for the rest.

/** As many characters as a title or a list entry shows at most. */
export const LINE_CHARS = 80;

const ELLIPSIS = '…';
// Where the first line ends.
const LINE_END = /[\n\r\u0085\u2028\u2029]/;
// Controls (the tab among them) read as spaces; the embeddings, overrides
// and isolates are dropped, since an unpaired one turns the rest of the
// line around.
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/g;
const DIRECTION = /[\u061c\u202a-\u202e\u2066-\u2069]/g;
const FIRST_SHOWN = /[^\s\u0000-\u001f\u007f-\u009f\u061c\u202a-\u202e\u2066-\u2069]/;
// No character a reader counts as one is longer than this many code units
// in any text that isn't made to be long (a family emoji is 11).
const UNITS_PER_CHAR = 16;

const segmenter =
  typeof Intl.Segmenter === 'function' ? new Intl.Segmenter(undefined, { granularity: 'grapheme' }) : null;

/** The text's characters as a reader counts them, at most `limit` + 1 of them. */
function firstCharacters(text: string, limit: number): string[] {
  const out: string[] = [];
  if (segmenter) {
    for (const { segment } of segmenter.segment(text)) {
      out.push(segment);
      if (out.length > limit) break;
    }
    return out;
  }
  // Without a segmenter, no surrogate pair is split at least.
  for (const c of text) {
    out.push(c);
    if (out.length > limit) break;
  }
  return out;
}

/**
 * The text's first line that shows anything, its white space run together,
 * at most `max` characters as a reader counts them (a letter with its marks,
 * an emoji of several code points), with "…" where anything of the text is
 * left out. Only the start of the text is read.
 */
export function textLine(text: string, max: number = LINE_CHARS): string {
  const start = text.search(FIRST_SHOWN);
  if (start < 0) return '';
  const window = text.slice(start, start + (max + 1) * UNITS_PER_CHAR);
  const end = window.search(LINE_END);
  const read = end < 0 ? window.length : end;
  const line = window.slice(0, read).replace(DIRECTION, '').replace(CONTROL, ' ').replace(/\s+/g, ' ').trimEnd();
  const more = text.slice(start + read).search(FIRST_SHOWN) >= 0;
  const characters = firstCharacters(line, max);
  if (characters.length > max)
    return (
      characters
        .slice(0, max - 1)
        .join('')
        .trimEnd() + ELLIPSIS
    );
  return more ? line + ELLIPSIS : line;
}

/** Where the character that holds the code unit at `at` begins, looking only near it. */
function characterStart(text: string, at: number): number {
  if (at <= 0 || at >= text.length) return Math.max(0, Math.min(at, text.length));
  const from = Math.max(0, at - UNITS_PER_CHAR);
  if (segmenter) {
    let start = from;
    for (const { index } of segmenter.segment(text.slice(from, at + UNITS_PER_CHAR))) {
      if (from + index > at) break;
      start = from + index;
    }
    // The first character of the window may have begun before it.
    return start;
  }
  const unit = text.charCodeAt(at);
  return unit >= 0xdc00 && unit <= 0xdfff ? at - 1 : at;
}

/**
 * The start of a long text, as a view shows it until the rest is asked for:
 * its first `maxLines` lines, or its first `maxUnits` code units when they
 * end sooner (never within a character). Null when the text is no longer.
 */
export function textStart(text: string, maxUnits: number, maxLines: number): string | null {
  let end = -1;
  for (let lines = 0; lines < maxLines; lines++) {
    end = text.indexOf('\n', end + 1);
    if (end < 0 || end > maxUnits) break;
  }
  if (end < 0 || end > maxUnits) {
    if (text.length <= maxUnits) return null;
    end = characterStart(text, maxUnits);
  }
  if (text.slice(end).search(FIRST_SHOWN) < 0) return null;
  return text.slice(0, end).trimEnd();
}

/**
 * The text in pieces of about `units` code units, each ending at a line's
 * end where one comes in time (the line end is left out: each piece is laid
 * out as a block of its own), else before a character. Joined with line
 * ends where they were cut at one, they give the text again.
 */
export function textPieces(text: string, units: number): string[] {
  const pieces: string[] = [];
  let from = 0;
  while (text.length - from > units) {
    const lineEnd = text.lastIndexOf('\n', from + units);
    if (lineEnd > from) {
      pieces.push(text.slice(from, lineEnd));
      from = lineEnd + 1;
    } else {
      const cut = Math.max(from + 1, characterStart(text, from + units));
      pieces.push(text.slice(from, cut));
      from = cut;
    }
  }
  pieces.push(text.slice(from));
  return pieces;
}
