// A reply that grows while it streams, shown so that the work of each update
// follows what changed rather than the length of the reply: a block that is
// finished (another block has begun after it) is turned into HTML once and
// kept; only the open last block is rendered again.
//
// Blocks are read with the same rules as `renderMarkdown`, so the finished
// blocks and the open one together show what the whole text would. A
// reference definition only reaches the blocks after it; a finished reply is
// rendered whole once, which settles that.

import type { Token } from 'marked';
import { markdownBlocks, renderBlocks, type LinkTarget } from './markdown';
import { withoutControls } from './display';

export interface MarkdownUpdate {
  /** The text no longer continues what was shown: drop everything and show this update alone. */
  reset: boolean;
  /** HTML of the blocks finished since the last update, to be kept from now on. */
  finished: string[];
  /** HTML of the open last block, in place of the previous one. */
  open: string;
}

/** Control characters `withoutControls` drops (carriage returns aside). */
function isDropped(code: number): boolean {
  return code <= 0x08 || (code >= 0x0b && code <= 0x1f) || (code >= 0x7f && code <= 0x9f);
}

/** How many characters of `raw` give the first `shown` characters of `withoutControls(raw)`. */
function rawLength(raw: string, shown: number): number {
  let i = 0;
  for (let n = 0; n < shown && i < raw.length;) {
    const code = raw.charCodeAt(i);
    if (code === 0x0d) {
      i += raw.charCodeAt(i + 1) === 0x0a ? 2 : 1;
      n += 1;
    } else {
      i += 1;
      if (!isDropped(code)) n += 1;
    }
  }
  return i;
}

/**
 * How many of the leading blocks are finished: all before the last one that
 * holds text. None when the blocks don't account for the text exactly.
 */
function finishedCount(tokens: Token[], shown: string): number {
  let last = tokens.length - 1;
  while (last >= 0 && tokens[last].type === 'space') last -= 1;
  if (last <= 0) return 0;
  return tokens.map((token) => token.raw).join('') === shown ? last : 0;
}

export class StreamedMarkdown {
  /** The text of the finished blocks, as it came. */
  private finishedText = '';
  /** Reference definitions of the finished blocks. */
  private links: Record<string, LinkTarget> = {};
  /** Characters read by the block reader since the start (a measure of the work done). */
  lexed = 0;

  update(text: string): MarkdownUpdate {
    const reset = !text.startsWith(this.finishedText);
    if (reset) {
      this.finishedText = '';
      this.links = {};
    }
    const rest = text.slice(this.finishedText.length);
    const shown = withoutControls(rest);
    this.lexed += shown.length;
    const tokens = markdownBlocks(shown, this.links);
    const done = finishedCount(tokens, shown);
    if (done === 0) return { reset, finished: [], open: renderBlocks(tokens) };

    // The open block holds text, so the cut never falls at the end, between a
    // carriage return and a line feed still on its way.
    const finished = tokens.slice(0, done);
    const length = finished.reduce((sum, token) => sum + token.raw.length, 0);
    this.finishedText += rest.slice(0, rawLength(rest, length));
    for (const token of finished) {
      if (token.type === 'def' && !(token.tag in this.links))
        this.links[token.tag] = { href: token.href, title: token.title };
    }
    return { reset, finished: [renderBlocks(finished)], open: renderBlocks(tokens.slice(done)) };
  }
}

/**
 * Keeps an element showing a streamed reply: finished blocks are added once,
 * the open block's nodes are replaced on each update.
 */
export class MarkdownView {
  private readonly stream = new StreamedMarkdown();
  private open: ChildNode[] = [];
  private openHtml = '';

  constructor(private readonly element: HTMLElement) {
    element.replaceChildren();
  }

  show(text: string): void {
    const update = this.stream.update(text);
    if (!update.reset && update.finished.length === 0 && update.open === this.openHtml) return;
    if (update.reset) this.element.replaceChildren();
    else for (const node of this.open) node.remove();
    for (const html of update.finished) this.element.insertAdjacentHTML('beforeend', html);
    const before = this.element.lastChild;
    this.element.insertAdjacentHTML('beforeend', update.open);
    this.open = [];
    for (let node = before ? before.nextSibling : this.element.firstChild; node; node = node.nextSibling) {
      this.open.push(node);
    }
    this.openHtml = update.open;
  }
}
