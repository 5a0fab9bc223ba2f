import { describe, expect, it } from 'vitest';
import { revealInvisible } from './display';
import { renderMarkdown } from './markdown';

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

  it('renders tables and emphasis', () => {
    const html = renderMarkdown('| a | b |\n|---|---|\n| **1** | `2` |');
    expect(html).toContain('<table>');
    expect(html).toContain('<strong>1</strong>');
    expect(html).toContain('<code>2</code>');
  });
});

describe('text to be judged', () => {
  it('shows invisible and reordering characters, keeping lines and tabs', () => {
    expect(revealInvisible('rm\u202Efdp.exe\u200B\r\n\tok')).toBe('rm<U+202E>fdp.exe<U+200B><U+000D>\n\tok');
  });
});
