import { describe, expect, it } from 'vitest';
import { LINE_CHARS, textLine, textPieces, textStart } from './shownText';

const family = '\u{1F468}\u200D\u{1F469}\u200D\u{1F467}\u200D\u{1F466}';
// 한 as its three jamo: one character to a reader, three code points.
const jamo = '\u1112\u1161\u11AB';

describe('a line of text for a title', () => {
  it.each([
    ['a short line as it is', 'Plan the trip', 'Plan the trip'],
    ['the first line that shows anything', '  \n\t\n  What does\t this  do?\nThe rest', 'What does this do?…'],
    ['a last line end leaves nothing out', 'Only line\n\n  \n', 'Only line'],
    ['carriage returns end a line too', 'First\r\nSecond', 'First…'],
    ['controls read as spaces, overrides are dropped', 'a\u0007b\u202Ec\u2066d', 'a bcd'],
    ['nothing to show', ' \n\t\u202E ', ''],
    ['a long line is cut to its bound, the mark within it', 'a'.repeat(200), 'a'.repeat(LINE_CHARS - 1) + '…'],
    ['a line of exactly the bound is whole', 'b'.repeat(LINE_CHARS), 'b'.repeat(LINE_CHARS)],
    [
      'an emoji of seven code points counts as one',
      'x'.repeat(LINE_CHARS - 2) + family + family,
      'x'.repeat(LINE_CHARS - 2) + family + family,
    ],
    [
      'a cut never splits one',
      'x'.repeat(LINE_CHARS - 2) + family + family + 'y',
      'x'.repeat(LINE_CHARS - 2) + family + '…',
    ],
    ['nor a syllable of jamo', jamo.repeat(LINE_CHARS + 1), jamo.repeat(LINE_CHARS - 1) + '…'],
    ['white space before the cut is not kept', 'x'.repeat(LINE_CHARS - 2) + ' yyyy', 'x'.repeat(LINE_CHARS - 2) + '…'],
  ])('%s', (_case, text, expected) => {
    expect(textLine(text)).toBe(expected);
  });

  it('reads a pasted megabyte as one line of the bound', () => {
    const pasted = 'What does this do? ' + 'lorem ipsum '.repeat(90_000);
    const line = textLine(pasted);
    expect(line.startsWith('What does this do? lorem')).toBe(true);
    expect([...new Intl.Segmenter(undefined, { granularity: 'grapheme' }).segment(line)].length).toBeLessThanOrEqual(
      LINE_CHARS,
    );
    expect(textLine('\n'.repeat(1_000_000) + 'late')).toBe('late');
  });

  it('takes a bound of its own', () => {
    expect(textLine('Quarterly report draft', 10)).toBe('Quarterly…');
  });
});

describe('the start of a long text', () => {
  const lines = (n: number) => Array.from({ length: n }, (_, i) => `line ${i}`).join('\n');
  it.each([
    ['a short text is whole', 'Hello\nthere', null],
    ['as many lines as allowed is whole', lines(3), null],
    ['blank lines after them are not more', lines(3) + '\n\n  \n', null],
    ['more lines: the first ones', lines(5), 'line 0\nline 1\nline 2'],
    ['a long line: its first units', 'a'.repeat(30), 'a'.repeat(20)],
    ['never half a character', 'a'.repeat(19) + family + 'b'.repeat(10), 'a'.repeat(19)],
  ])('%s', (_case, text, expected) => {
    expect(textStart(text, 20, 3)).toBe(expected);
  });
});

describe('a long text in pieces', () => {
  it('cuts at line ends, else before a character', () => {
    const text = 'one two\nthree four five six\n' + 'x'.repeat(9) + family + 'y'.repeat(12);
    expect(textPieces(text, 12)).toEqual([
      'one two',
      'three four f',
      'ive six',
      'x'.repeat(9),
      family + 'y',
      'y'.repeat(11),
    ]);
  });
  it('keeps a text within the bound whole', () => {
    expect(textPieces('short\ntext', 12)).toEqual(['short\ntext']);
  });
});
