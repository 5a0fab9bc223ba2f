import { describe, expect, it } from 'vitest';
import { renderMarkdown } from './markdown';
import { MarkdownView, StreamedMarkdown } from './streamedMarkdown';

const SAMPLES: Array<[string, string]> = [
  ['paragraphs', 'First paragraph with *emphasis*.\n\nSecond one, `code` and a [link](https://example.com).\n\nThird.'],
  ['a heading and lists', '# Title\n\n- one\n- two\n\n- three, loose\n\n1. first\n2. second\n\nAfter the lists.'],
  ['a fenced block with blank lines', 'Before:\n\n```ts\nconst a = 1;\n\n\nconst b = 2;\n```\n\nAfter.'],
  ['a table', 'Intro\n\n| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n\nOutro'],
  ['a quote and a rule', '> quoted\n> more\n\n---\n\nSetext\n======\n\ntext'],
  ['raw HTML and controls', 'a <b>bold?</b>\r\n\r\n<div>\nblock\n</div>\n\nz\u0007z\u001b[0m\r\n\r\nend'],
  ['an earlier reference', '[site]: https://example.com\n\nSee [the site][site].\n\nAgain [site].'],
  [
    'a later reference',
    'See [the site][site] and [other].\n\n> [other]: https://example.org\n\n[site]: https://example.com',
  ],
  ['a heading underlined after a definition', '[a]: https://example.com\n    Title\n===\n\nText'],
  ['a code block longer than a window', '```\n' + 'line of code\n'.repeat(40) + '```\n\nAfter.'],
  ['a list with loose items', '- one\n\n  still one\n- two\n  - nested\n\n    more\n\nAfter.'],
];

// A view reads its open block again at each piece: one-character pieces of a
// long block would cost the square of its length, so a sample goes in no
// more pieces than this (one character each up to this length).
const MOST_PIECES = 128;

/** The element after feeding `text` to a view in pieces of `size` characters (or fewer, larger ones), then finishing it. */
function streamed(text: string, size: number): HTMLElement {
  const element = document.createElement('div');
  const view = new MarkdownView(element);
  const step = Math.max(size, Math.ceil(text.length / MOST_PIECES));
  for (let end = step; end < text.length + step; end += step) view.show(text.slice(0, Math.min(end, text.length)));
  view.finish(text);
  return element;
}

/** The element after a view was given `text` finished, read in windows of `windowChars`. */
function finished(text: string, windowChars: number, streamedFirst = 0): HTMLElement {
  const element = document.createElement('div');
  const frames: Array<() => void> = [];
  const view = new MarkdownView(element, { windowChars, nextFrame: (run) => (frames.push(run), () => {}) });
  if (streamedFirst) view.show(text.slice(0, streamedFirst));
  view.finish(text);
  while (frames.length) frames.shift()!();
  return element;
}

function whole(text: string): string {
  const element = document.createElement('div');
  element.innerHTML = renderMarkdown(text);
  return element.innerHTML;
}

describe('a streamed reply', () => {
  it.each(SAMPLES)('shows %s as the whole text would, however it arrives', (_name, text) => {
    for (const size of [1, 3, 17, text.length]) expect(streamed(text, size).innerHTML).toBe(whole(text));
  });

  it.each(SAMPLES)('shows %s as the whole text would once finished, read in windows', (_name, text) => {
    for (const windowChars of [1, 5, 32, 10_000]) expect(finished(text, windowChars).innerHTML).toBe(whole(text));
    for (const cut of [1, Math.floor(text.length / 2), text.length - 1])
      expect(finished(text, 16, cut).innerHTML).toBe(whole(text));
  });

  it('keeps finished blocks in place and reads only the open one again', () => {
    const element = document.createElement('div');
    const view = new MarkdownView(element);
    view.show('First.\n\nSecond');
    const first = element.firstChild;
    view.show('First.\n\nSecond, longer');
    expect(element.firstChild).toBe(first);
    expect(element.textContent).toBe('First.\nSecond, longer\n');
  });

  it('reads a long reply in work that grows with its length, not its square', () => {
    const stream = new StreamedMarkdown();
    let text = '';
    for (let paragraph = 0; paragraph < 150; paragraph++) {
      for (const word of 'a few words of one paragraph'.split(' ')) {
        text += `${word} `;
        stream.update(text);
      }
      text += '\n\n';
    }
    // Each update reads the open paragraph and the one just finished, never the whole reply.
    expect(stream.lexed).toBeLessThan(text.length * 20);
  });

  it('starts again when the text no longer continues what was shown', () => {
    const element = document.createElement('div');
    const view = new MarkdownView(element);
    view.show('Old first.\n\nOld second');
    view.show('New text.');
    expect(element.innerHTML).toBe(whole('New text.'));
  });
});

describe('a finished reply', () => {
  const long = Array.from({ length: 60 }, (_, i) => `Paragraph ${i} with *a few* words.`).join('\n\n');

  it('is drawn a part per frame, none past its budget', () => {
    const element = document.createElement('div');
    const frames: Array<() => void> = [];
    let clock = 0;
    const view = new MarkdownView(element, {
      windowChars: 100,
      budgetMs: 8,
      now: () => (clock += 3), // each window read takes 3 ms
      nextFrame: (run) => (frames.push(run), () => {}),
    });
    view.finish(long);
    const drawnAtOnce = element.querySelectorAll('p').length;
    expect(drawnAtOnce).toBeGreaterThan(0);
    expect(drawnAtOnce).toBeLessThan(60);
    let parts = 1;
    while (frames.length) {
      expect(frames).toHaveLength(1);
      frames.shift()!();
      parts += 1;
    }
    expect(parts).toBeGreaterThan(5);
    expect(view.finishing).toBe(false);
    expect(element.innerHTML).toBe(whole(long));
  });

  it('keeps what was drawn while it streamed, unless a definition came after its use', () => {
    const element = document.createElement('div');
    const view = new MarkdownView(element);
    view.show('First.\n\nSecond [x].\n\nThird');
    const first = element.firstChild;
    view.finish('First.\n\nSecond [x].\n\nThird.');
    expect(element.firstChild).toBe(first);
    expect(element.innerHTML).toBe(whole('First.\n\nSecond [x].\n\nThird.'));

    const defined = 'First.\n\nSecond [x].\n\n[x]: https://example.com';
    view.finish(defined);
    expect(element.innerHTML).toBe(whole(defined));
    expect(element.querySelector('a')?.getAttribute('href')).toBe('https://example.com');
  });

  it('stops drawing when it is stopped, and starts again for another text', () => {
    const element = document.createElement('div');
    const frames: Array<() => void> = [];
    let clock = 0;
    const view = new MarkdownView(element, {
      windowChars: 100,
      now: () => (clock += 10),
      nextFrame: (run) => {
        frames.push(run);
        return () => frames.splice(frames.indexOf(run), 1);
      },
    });
    view.finish(long);
    view.stop();
    expect(frames).toHaveLength(0);
    view.finish('Something else.');
    expect(element.innerHTML).toBe(whole('Something else.'));
  });
});
