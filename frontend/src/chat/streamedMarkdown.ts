// A reply that grows while it streams, shown so that the work of each update
// follows what changed rather than the length of the reply: a block that is
// finished (another block has begun after it) is turned into HTML once and
// kept; only the open last block is rendered again.
//
// Blocks are read with the same rules as `renderMarkdown`, so the finished
// blocks and the open one together show what the whole text would. A
// reference definition only reaches the blocks after it while the text
// streams; once it is finished, a text that defines any is rendered again
// with all of them, which settles that.
//
// A finished text is never read in one go either: the block reader's rules
// look ahead to the end of the text they are given at every block, which in
// this web engine costs the square of the text's length (seconds for a long
// reply). It is read a window at a time instead, a few windows per frame.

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

type Links = Record<string, LinkTarget>;

function linksOf(given: Readonly<Links>): Links {
  // No prototype: a label may be any word, "__proto__" too.
  return Object.assign(Object.create(null) as Links, given);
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
 * holds text, but never up to a reference definition, since the block after
 * one is read by other rules (a setext heading may start indented there).
 * None when the blocks don't account for the text exactly.
 */
function finishedCount(tokens: Token[], shown: string): number {
  let last = tokens.length - 1;
  while (last >= 0 && tokens[last].type === 'space') last -= 1;
  while (last > 0 && tokens[last - 1].type === 'def') last -= 1;
  if (last <= 0) return 0;
  return tokens.map((token) => token.raw).join('') === shown ? last : 0;
}

/** Adds the reference definitions in these blocks (quotes and lists hold them too), the first of a label winning. */
function addDefinitions(tokens: readonly Token[], links: Links): void {
  for (const token of tokens) {
    if (token.type === 'def' && !(token.tag in links)) links[token.tag] = { href: token.href, title: token.title };
    if ('tokens' in token && Array.isArray(token.tokens)) addDefinitions(token.tokens, links);
    if ('items' in token && Array.isArray(token.items)) addDefinitions(token.items as Token[], links);
  }
}

export class StreamedMarkdown {
  /** The text of the finished blocks, as it came. */
  private finishedText = '';
  /** Reference definitions of the finished blocks, and the ones given. */
  private links: Links;
  /** Every reference definition known at the last update, the open blocks' too. */
  private known: Links;
  /** Characters read by the block reader since the start (a measure of the work done). */
  lexed = 0;

  /** `links`: definitions to read every block with (those of the whole text, when they are known). */
  constructor(private readonly given: Readonly<Links> = {}) {
    this.links = linksOf(given);
    this.known = linksOf(given);
  }

  /** Whether `text` continues the finished blocks' text. */
  continues(text: string): boolean {
    return text.startsWith(this.finishedText);
  }

  /** The length of the text whose blocks are finished. */
  get finishedLength(): number {
    return this.finishedText.length;
  }

  /** The reference definitions of the text of the last update, whether it finished them or not. */
  definitions(): Readonly<Links> {
    return this.known;
  }

  update(text: string): MarkdownUpdate {
    const reset = !text.startsWith(this.finishedText);
    if (reset) {
      this.finishedText = '';
      this.links = linksOf(this.given);
    }
    return { reset, ...this.read(text.slice(this.finishedText.length)) };
  }

  /**
   * Reads the next part of a text that continues what was read: `rest` is
   * what follows the finished blocks, up to where the text is known for now.
   */
  read(rest: string): Omit<MarkdownUpdate, 'reset'> {
    const shown = withoutControls(rest);
    this.lexed += shown.length;
    const tokens = markdownBlocks(shown, this.links);
    this.known = tokens.links;
    const done = finishedCount(tokens, shown);
    if (done === 0) return { finished: [], open: renderBlocks(tokens) };

    // The open block holds text, so the cut never falls at the end, between a
    // carriage return and a line feed still on its way.
    const finished = tokens.slice(0, done);
    const length = finished.reduce((sum, token) => sum + token.raw.length, 0);
    this.finishedText += rest.slice(0, rawLength(rest, length));
    addDefinitions(finished, this.links);
    return { finished: [renderBlocks(finished)], open: renderBlocks(tokens.slice(done)) };
  }
}

/** Asks for a callback at the next frame; gives what cancels it. */
export type FrameRequest = (callback: () => void) => () => void;

const nextPaint: FrameRequest = (callback) => {
  if (typeof requestAnimationFrame === 'function') {
    const frame = requestAnimationFrame(() => callback());
    return () => cancelAnimationFrame(frame);
  }
  const timer = setTimeout(callback, 16);
  return () => clearTimeout(timer);
};

export interface FinishOptions {
  /** When the next part is read. */
  nextFrame?: FrameRequest;
  /** A clock in ms, for the budget. */
  now?: () => number;
  /** How long the reading may hold a frame before it waits for the next one, in ms. */
  budgetMs?: number;
  /** How much text a window holds at first (a block longer than that gets a wider one). */
  windowChars?: number;
  /** Called after each part read in a later frame: the element changed with no update of the page. */
  onGrow?: () => void;
}

const FINISH_BUDGET_MS = 8;
const WINDOW_CHARS = 8192;

/** Where a window that starts at `start` ends: at the end of a line within a window's length more, never past the text. */
function windowEnd(text: string, start: number, size: number): number {
  const end = start + size;
  if (end >= text.length) return text.length;
  const line = text.slice(end, end + size).indexOf('\n');
  return line === -1 ? end : end + line + 1;
}

/** Reads a finished text one window after another, from where `stream` is. */
class FinishReader {
  private size: number;

  constructor(
    readonly stream: StreamedMarkdown,
    private readonly text: string,
    private readonly windowChars: number,
  ) {
    this.size = windowChars;
  }

  /** The next window's update; `last` when it read to the end, and its open block is final. */
  next(): { finished: string[]; open: string; last: boolean } {
    const start = this.stream.finishedLength;
    const end = windowEnd(this.text, start, this.size);
    const update = this.stream.read(this.text.slice(start, end));
    // A block wider than the window finishes nothing: the next try reads twice as much.
    this.size = update.finished.length > 0 ? this.windowChars : this.size * 2;
    return { ...update, last: end === this.text.length };
  }
}

/** An element's rendered blocks: the finished ones stay, the open one's nodes are replaced. */
class Blocks {
  private open: ChildNode[] = [];
  openHtml = '';

  constructor(readonly element: HTMLElement) {}

  clear(): void {
    this.element.replaceChildren();
    this.open = [];
    this.openHtml = '';
  }

  /** Adds finished blocks and puts `openHtml` in place of the open block's nodes. */
  place(finished: readonly string[], openHtml: string): void {
    for (const node of this.open) node.remove();
    for (const html of finished) this.element.insertAdjacentHTML('beforeend', html);
    const before = this.element.lastChild;
    this.element.insertAdjacentHTML('beforeend', openHtml);
    this.open = [];
    for (let node = before ? before.nextSibling : this.element.firstChild; node; node = node.nextSibling) {
      this.open.push(node);
    }
    this.openHtml = openHtml;
  }

  /** Shows what `other` holds instead, moving its nodes here. */
  take(other: Blocks): void {
    this.element.replaceChildren(...other.element.childNodes);
    this.open = other.open;
    this.openHtml = other.openHtml;
  }
}

/**
 * Keeps an element showing a streamed reply: finished blocks are added once,
 * the open block's nodes are replaced on each update. A finished reply is
 * shown in parts, a few windows of its text each frame.
 */
export class MarkdownView {
  private stream = new StreamedMarkdown();
  private readonly blocks: Blocks;
  private cancel: (() => void) | null = null;
  private readonly nextFrame: FrameRequest;
  private readonly now: () => number;
  private readonly budgetMs: number;
  private readonly windowChars: number;
  private readonly onGrow: () => void;

  constructor(element: HTMLElement, options: FinishOptions = {}) {
    this.blocks = new Blocks(element);
    this.blocks.clear();
    this.nextFrame = options.nextFrame ?? nextPaint;
    this.now = options.now ?? (() => performance.now());
    this.budgetMs = options.budgetMs ?? FINISH_BUDGET_MS;
    this.windowChars = options.windowChars ?? WINDOW_CHARS;
    this.onGrow = options.onGrow ?? (() => {});
  }

  /** Whether parts of a finished text are still to come. */
  get finishing(): boolean {
    return this.cancel !== null;
  }

  show(text: string): void {
    this.stop();
    const update = this.stream.update(text);
    if (!update.reset && update.finished.length === 0 && update.open === this.blocks.openHtml) return;
    if (update.reset) this.blocks.clear();
    this.blocks.place(update.finished, update.open);
  }

  /**
   * Shows the whole of a finished text: what the last update left is read
   * now, as much as the budget allows, and the rest at the next frames. A
   * text with reference definitions is then read once more with all of
   * them, out of sight, and put in place at once.
   */
  finish(text: string): void {
    this.stop();
    if (!this.stream.continues(text)) {
      this.stream = new StreamedMarkdown();
      this.blocks.clear();
    }
    this.readInParts(new FinishReader(this.stream, text, this.windowChars), this.blocks, () => {
      const links = this.stream.definitions();
      if (Object.keys(links).length === 0) return;
      const again = new FinishReader(new StreamedMarkdown(links), text, this.windowChars);
      const aside = new Blocks(this.blocks.element.ownerDocument.createElement('div'));
      this.readInParts(again, aside, () => {
        this.stream = again.stream;
        this.blocks.take(aside);
      });
    });
  }

  /** Stops showing the parts still to come. */
  stop(): void {
    this.cancel?.();
    this.cancel = null;
  }

  /**
   * Reads windows into `blocks` until the budget is spent, then again at the
   * next frame; calls `done` once the text is read.
   */
  private readInParts(reader: FinishReader, blocks: Blocks, done: () => void): void {
    let later = false;
    const part = () => {
      this.cancel = null;
      const started = this.now();
      const finished: string[] = [];
      for (;;) {
        const update = reader.next();
        finished.push(...update.finished);
        if (update.last) {
          blocks.place(finished, update.open);
          done();
          break;
        }
        if (this.now() - started >= this.budgetMs) {
          // Only the last window's open block is final: until then none is shown.
          blocks.place(finished, '');
          this.cancel = this.nextFrame(part);
          break;
        }
      }
      // A part in a frame of its own changed the element with no update of the page's.
      if (later) this.onGrow();
      later = true;
    };
    part();
  }
}
