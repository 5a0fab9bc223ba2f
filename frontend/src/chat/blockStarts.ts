// Whether the text at the start of a block can be one of five kinds of block,
// judged from its first lines without a regular expression.
//
// The Markdown reader tries each kind's rule at every block, and this web
// engine runs these five rules (they repeat groups) in a way that tries them
// at every later place of the text too before it gives up: each block then
// cost a read of the whole rest of the reply, seconds for a long one. A rule
// is tried only where these checks say it may match; they never say no where
// it would.

const SPACE = 0x20;
const TAB = 0x09;
const LINE = 0x0a;

/** The place after at most three spaces from `at`. */
function afterIndent(src: string, at = 0): number {
  let i = at;
  while (i < at + 3 && src.charCodeAt(i) === SPACE) i += 1;
  return i;
}

/** The place after the spaces and tabs from `at`. */
function afterBlanks(src: string, at: number): number {
  let i = at;
  while (src.charCodeAt(i) === SPACE || src.charCodeAt(i) === TAB) i += 1;
  return i;
}

/** A blank first line (only spaces and tabs). */
export function mayBeSpace(src: string): boolean {
  const i = afterBlanks(src, 0);
  return i === src.length || src.charCodeAt(i) === LINE;
}

/** A thematic break: "-", "_" or "*" after at most three spaces. */
export function mayBeBreak(src: string): boolean {
  const c = src.charAt(afterIndent(src));
  return c === '-' || c === '_' || c === '*';
}

/** A block quote: ">" after at most three spaces. */
export function mayBeQuote(src: string): boolean {
  return src.charAt(afterIndent(src)) === '>';
}

/** An HTML block: "<" after at most three spaces. */
export function mayBeHtml(src: string): boolean {
  return src.charAt(afterIndent(src)) === '<';
}

/** Whether the line from `start` to `end` underlines a heading: "=" or "-" only, after at most three spaces. */
function isUnderline(src: string, start: number, end: number): boolean {
  let i = afterIndent(src, start);
  const mark = src.charAt(i);
  if (mark !== '=' && mark !== '-') return false;
  while (src.charAt(i) === mark) i += 1;
  return afterBlanks(src, i) === end;
}

/** A heading underlined on a later line: an underline comes before the first blank line. */
export function mayBeSetextHeading(src: string): boolean {
  for (let newline = src.indexOf('\n'); newline !== -1;) {
    const start = newline + 1;
    const next = src.indexOf('\n', start);
    const end = next === -1 ? src.length : next;
    if (isUnderline(src, start, end)) return true;
    if (next === -1 || afterBlanks(src, start) === end) return false;
    newline = next;
  }
  return false;
}
