// Markdown from the agent as safe HTML. The agent's text may quote anything it
// read (web pages, files, mail), so raw HTML in it is shown as text, images
// are shown by their description only, and the result passes DOMPurify with a
// short list of tags, keeping links only to web and mail addresses.

import DOMPurify from 'dompurify';
import { Lexer, Marked, type Token, type TokensList } from 'marked';
import { mayBeBreak, mayBeHtml, mayBeQuote, mayBeSetextHeading, mayBeSpace } from './blockStarts';
import { withoutControls } from './display';

function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

const marked = new Marked({
  gfm: true,
  breaks: false,
  renderer: {
    html: ({ text }) => escapeHtml(text),
    image: ({ text }) => escapeHtml(text),
  },
  // Each rule runs (false) only where the block's start allows it; elsewhere
  // it is not this kind of block (undefined). See blockStarts.ts for why.
  tokenizer: {
    space: (src) => (mayBeSpace(src) ? false : undefined),
    hr: (src) => (mayBeBreak(src) ? false : undefined),
    blockquote: (src) => (mayBeQuote(src) ? false : undefined),
    html: (src) => (mayBeHtml(src) ? false : undefined),
    lheading: (src) => (mayBeSetextHeading(src) ? false : undefined),
  },
});

const ALLOWED_TAGS = [
  'p',
  'br',
  'hr',
  'h1',
  'h2',
  'h3',
  'h4',
  'h5',
  'h6',
  'blockquote',
  'ul',
  'ol',
  'li',
  'pre',
  'code',
  'em',
  'strong',
  'del',
  'a',
  'table',
  'thead',
  'tbody',
  'tr',
  'th',
  'td',
  'input',
];
const ALLOWED_ATTR = ['href', 'title', 'class', 'type', 'checked', 'disabled', 'align', 'start'];

let purifier: ReturnType<typeof DOMPurify> | null = null;

function purify(): ReturnType<typeof DOMPurify> {
  if (purifier) return purifier;
  purifier = DOMPurify(window);
  purifier.addHook('afterSanitizeAttributes', (node) => {
    if (node.tagName === 'A') node.setAttribute('rel', 'noreferrer noopener');
    // Task-list boxes show the state; they are not controls.
    if (node.tagName === 'INPUT' && node.getAttribute('type') !== 'checkbox') node.remove();
    if (node.tagName === 'INPUT') node.setAttribute('disabled', '');
    // Only the language of a code block may name a class.
    const cls = node.getAttribute('class');
    if (cls !== null && !(node.tagName === 'CODE' && /^language-[\w+#.-]+$/.test(cls))) node.removeAttribute('class');
  });
  return purifier;
}

/** HTML from the Markdown renderer, made safe to show. */
export function sanitizeHtml(html: string): string {
  return purify().sanitize(html, {
    ALLOWED_TAGS,
    ALLOWED_ATTR,
    // Web and mail addresses, or values with no scheme at all (DOMPurify checks other attribute values with it too).
    ALLOWED_URI_REGEXP: /^(?:https?:|mailto:|(?![a-z][a-z\d+.-]*:))/i,
    ALLOW_DATA_ATTR: false,
  });
}

/**
 * How deep quotes, lists and inline marks nest before the rest of a block is
 * read as plain text. The reader recurses at every level, and a reply can
 * nest as deep as it is long ("> > > …" or "- - - …", as a model stuck on a
 * token repeats it): past the engine's stack that threw, and the page with it.
 */
export const MAX_MARKDOWN_NESTING = 32;

/** marked's reader with its nesting bounded: each level is a call of one of these two. */
class NestingBoundLexer extends Lexer {
  private depth = 0;

  override blockTokens(src: string, tokens?: Token[], lastParagraphClipped?: boolean): Token[];
  override blockTokens(src: string, tokens?: TokensList, lastParagraphClipped?: boolean): TokensList;
  override blockTokens(src: string, tokens: Token[] = [], lastParagraphClipped = false): Token[] {
    if (this.depth >= MAX_MARKDOWN_NESTING) {
      tokens.push({ type: 'paragraph', raw: src, text: src, tokens: [{ type: 'text', raw: src, text: src }] });
      return tokens;
    }
    return this.nested(() => super.blockTokens(src, tokens, lastParagraphClipped));
  }

  override inlineTokens(src: string, tokens: Token[] = []): Token[] {
    if (this.depth >= MAX_MARKDOWN_NESTING) {
      tokens.push({ type: 'text', raw: src, text: src });
      return tokens;
    }
    return this.nested(() => super.inlineTokens(src, tokens));
  }

  private nested(read: () => Token[]): Token[] {
    this.depth += 1;
    try {
      return read();
    } finally {
      this.depth -= 1;
    }
  }
}

/** The agent's Markdown as sanitised HTML. */
export function renderMarkdown(source: string): string {
  return renderBlocks(markdownBlocks(withoutControls(source), {}));
}

/** A reference link's target, as a definition ("[name]: address") gives it. */
export type LinkTarget = { href: string | null; title?: string | null };

/**
 * The top-level blocks of Markdown text (already without control
 * characters), read with the same rules as `renderMarkdown`; `links` are the
 * reference definitions of text before it. The list's `links` are those and
 * the ones the text itself defines.
 */
export function markdownBlocks(text: string, links: Readonly<Record<string, LinkTarget>>): TokensList {
  const lexer = new NestingBoundLexer(marked.defaults);
  Object.assign(lexer.tokens.links, links);
  return lexer.lex(text);
}

/** Blocks from `markdownBlocks` as sanitised HTML. */
export function renderBlocks(tokens: Token[]): string {
  return sanitizeHtml(marked.parser(tokens));
}
