import { describe, expect, it } from 'vitest';
import { beginsWord, DrawPacer, STREAM_DRAW_GAP_MS, STREAM_PIECE_HOLD_MS } from './drawPacing';

/**
 * The draws a pacer gives for pieces of text arriving at the given times
 * (ms), each draw made when it is due: when it happened, and how long the
 * oldest piece it showed had waited.
 */
function draws(pieces: ReadonlyArray<readonly [at: number, text: string]>, pacer = new DrawPacer()) {
  const out: Array<{ at: number; waited: number }> = [];
  let text = '';
  let due: number | null = null;
  let oldest: number | null = null;
  const drawBefore = (moment: number) => {
    if (due === null || due >= moment) return;
    out.push({ at: due, waited: due - oldest! });
    pacer.drew(due);
    due = null;
    oldest = null;
  };
  for (const [at, piece] of pieces) {
    drawBefore(at);
    const sooner = pacer.changed(at, beginsWord(text, piece));
    text += piece;
    oldest ??= at;
    if (sooner !== null) due = sooner;
  }
  drawBefore(Infinity);
  return out;
}

/** `count` pieces, one every `everyMs`, each made by `piece(i)`. */
const stream = (count: number, everyMs: number, piece: (i: number) => string = (i) => ` w${i}`) =>
  Array.from({ length: count }, (_, i) => [i * everyMs, piece(i)] as const);

const longest = (drawn: ReadonlyArray<{ waited: number }>) => Math.max(...drawn.map((d) => d.waited));

describe('stream draw pacing', () => {
  it('draws a fast stream once per gap, each word within the gap', () => {
    // 90 words a second for three seconds: drawn at every other frame, that was 90 draws.
    const drawn = draws(stream(270, 1000 / 90));
    expect(drawn.length).toBeLessThanOrEqual(Math.ceil(3000 / STREAM_DRAW_GAP_MS) + 1);
    expect(longest(drawn)).toBeLessThanOrEqual(STREAM_DRAW_GAP_MS);
    const gaps = drawn.slice(1).map((d, i) => d.at - drawn[i].at);
    expect(Math.min(...gaps)).toBeGreaterThanOrEqual(STREAM_DRAW_GAP_MS);
  });

  it('draws each word of a slow stream as it comes', () => {
    const drawn = draws(stream(20, 120));
    expect(drawn).toHaveLength(20);
    expect(longest(drawn)).toBe(0);
  });

  it('draws the rest of a word with the next word at 20 pieces a second', () => {
    // Every other piece continues a word: "stre" "am", "ing" ...
    const drawn = draws(stream(40, 50, (i) => (i % 2 === 0 ? ` wo${i}` : 'rd')));
    // One draw a word, and the rest of the last word once the hold has passed.
    expect(drawn).toHaveLength(21);
    expect(longest(drawn)).toBeLessThanOrEqual(STREAM_PIECE_HOLD_MS);
  });

  it('draws a piece that begins no word once the hold has passed, when no word follows', () => {
    // The end of a word, then a line's end, then nothing for a while.
    const drawn = draws([
      [0, ' do'],
      [100, 'ne.'],
      [130, '\n\n'],
      [1000, ' Next'],
    ]);
    expect(drawn.map((d) => d.at)).toEqual([0, 100 + STREAM_PIECE_HOLD_MS, 1000]);
  });

  it.each([
    ['', 'Hi', true],
    ['Hello', ' world', true],
    ['Hello', 'ing', false],
    ['Hello', ', and', true],
    ['Hello', ' ', false],
    ['Hello ', 'w', true],
    ['end.\n', '\n', false],
    ['x', '\u00a0y', true],
    ['x', '', false],
    // Chinese and Japanese words come without spaces: each character counts.
    ['你好', '世界', true],
    ['こんに', 'ちは', true],
    ['文', '。', false],
    ['文', '\u{20000}', true],
    // Korean puts spaces between its words.
    ['안녕', '하세요', false],
    ['안녕', ' 하세요', true],
  ])('after %j, %j begins a word: %s', (before, piece, expected) => {
    expect(beginsWord(before, piece)).toBe(expected);
  });
});
