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
];

/** The element after feeding `text` to a view in pieces of `size` characters. */
function streamed(text: string, size: number): HTMLElement {
  const element = document.createElement('div');
  const view = new MarkdownView(element);
  for (let end = size; end < text.length + size; end += size) view.show(text.slice(0, Math.min(end, text.length)));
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
