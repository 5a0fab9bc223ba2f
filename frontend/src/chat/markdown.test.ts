import { Marked } from 'marked';
import { describe, expect, it } from 'vitest';
import { revealInvisible, withoutControls } from './display';
import { MAX_MARKDOWN_NESTING, markdownBlocks, renderMarkdown } from './markdown';

describe('agent Markdown', () => {
  it.each([
    ['raw HTML shows as text', 'a <b onclick="x()">b</b>', '<p>a &lt;b onclick="x()"&gt;b&lt;/b&gt;</p>'],
    ['a data link loses its address', '[x](data:text/html,hi)', '<p><a rel="noreferrer noopener">x</a></p>'],
    ['an image shows its description only', '![chart](http://example.com/x.png)', '<p>chart</p>'],
    ['a script link loses its address', '[x](javascript:alert(1))', '<p><a rel="noreferrer noopener">x</a></p>'],
    [
      'a web link keeps it',
      '[x](https://example.com)',
      '<p><a href="https://example.com" rel="noreferrer noopener">x</a></p>',
    ],
    [
      'a code block keeps its language',
      '```ts\nconst a = 1 < 2;\n```',
      '<pre><code class="language-ts">const a = 1 &lt; 2;\n</code></pre>',
    ],
    ['a task box is shown, not used', '- [x] done', '<li><input checked="" disabled="" type="checkbox"> done</li>'],
  ])('%s', (_case, source, expected) => {
    expect(renderMarkdown(source).trim()).toContain(expected);
  });

  it('shows an HTML block as its text', () => {
    const view = document.createElement('div');
    view.innerHTML = renderMarkdown('<script>alert(1)</script>\n\n<div onclick="x()">hi</div>');
    expect(view.querySelector('script, div')).toBeNull();
    expect(view.textContent).toContain('<script>alert(1)</script>');
    expect(view.textContent).toContain('<div onclick="x()">hi</div>');
  });

  it('drops control characters from a reply, in text and in code', () => {
    const html = renderMarkdown('a\u0000b\u0007c\u001b[31md\r\n\n```\nx\u0008y\tz\u007f\n```');
    expect(html).not.toMatch(/[\u0000-\u0008\u000b-\u001f\u007f-\u009f]/);
    expect(html).toContain('<p>abc[31md</p>');
    expect(html).toContain('<code>xy\tz\n</code>');
  });

  it('renders tables and emphasis', () => {
    const html = renderMarkdown('| a | b |\n|---|---|\n| **1** | `2` |');
    expect(html).toContain('<table>');
    expect(html).toContain('<strong>1</strong>');
    expect(html).toContain('<code>2</code>');
  });
});

describe('deeply nested Markdown', () => {
  const deep = 20_000;
  function depthOf(html: string, tag: string): number {
    const view = document.createElement('div');
    view.innerHTML = html;
    let depth = 0;
    for (let node = view.querySelector(tag); node; node = node.querySelector(tag)) depth += 1;
    return depth;
  }

  it.each([
    ['quotes', '> '.repeat(deep) + 'end', 'blockquote'],
    ['quote marks run together', '>'.repeat(deep) + ' end', 'blockquote'],
    ['lists on one line', '- '.repeat(deep) + 'end', 'ul'],
    ['numbered lists', '1. '.repeat(deep) + 'end', 'ol'],
    ['quotes in lists', '> - '.repeat(deep / 2) + 'end', 'blockquote'],
    ['emphasis marks run together', '*'.repeat(deep) + 'end' + '*'.repeat(deep), 'strong'],
    ['emphasis in emphasis', '*a '.repeat(deep) + 'end' + ' a*'.repeat(deep), 'em'],
  ])('%s are read as deep as the bound, and the rest as text', (_case, source, tag) => {
    const html = renderMarkdown(source);
    expect(depthOf(html, tag)).toBeGreaterThan(1);
    expect(depthOf(html, tag)).toBeLessThanOrEqual(MAX_MARKDOWN_NESTING);
    expect(html).toContain('end');
  });

  it('keeps nesting within the bound as it was', () => {
    const html = renderMarkdown('> > > three\n\n- a\n  - b\n    - c');
    expect(depthOf(html, 'blockquote')).toBe(3);
    expect(depthOf(html, 'ul')).toBe(3);
  });
});

describe('the block reader', () => {
  // Line starts where the five rules it skips by their first characters match, or nearly do.
  const LINES = [
    'text',
    '   indented text',
    '',
    '  \t',
    '---',
    ' - - -',
    '***',
    '___',
    '-- not a break',
    '- item',
    '> quote',
    '   > quote',
    '    > code, not a quote',
    '<div>',
    '</div>',
    '<!-- note -->',
    '<span>inline</span>',
    '===',
    '  ---  ',
    '= =',
    '| a | b |',
    '|---|---|',
    '[x]: https://example.com',
    '    code',
    '```',
    '# heading',
  ];

  it('reads the same blocks as its rules without the checks of their first characters', () => {
    const plain = new Marked({ gfm: true, breaks: false });
    let seed = 7;
    const next = () => Math.floor((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 16) % LINES.length;
    const texts = LINES.concat(
      Array.from({ length: 400 }, (_, sample) =>
        Array.from({ length: 2 + (sample % 9) }, next)
          .map((i) => LINES[i])
          .join('\n'),
      ),
    );
    for (const text of texts) {
      const blocks = markdownBlocks(text, {});
      const expected = plain.lexer(text);
      expect(JSON.stringify(blocks), text).toBe(JSON.stringify(expected));
      expect({ ...blocks.links }, text).toEqual({ ...expected.links });
    }
  });
});

describe('shown text', () => {
  it('keeps tabs and lines, turns carriage returns into lines and drops other controls', () => {
    expect(withoutControls('a\tb\r\nc\rd\u0000\u001b[0m\u0085e\u200Bf')).toBe('a\tb\nc\nd[0me\u200Bf');
  });
});

describe('text to be judged', () => {
  it('shows invisible and reordering characters, keeping lines and tabs', () => {
    expect(revealInvisible('rm\u202Efdp.exe\u200B\r\n\tok')).toBe('rm<U+202E>fdp.exe<U+200B><U+000D>\n\tok');
  });
});
