// What one conversation shows, item by item, read from the app-server's thread
// items. Items the page has nothing to show for are left out.

import { isErrandLine } from '../mail/errand';
import { sentFile, type SentFile } from './attachments';
import { imageInput, isObject, textInput, type InputItem, type JsonObject } from './protocol';

export interface FileChange {
  path: string;
  /** "add", "delete" or "update". */
  change: string;
  movedTo: string | null;
  diff: string;
}

export type ChatItem =
  | {
      kind: 'user';
      id: string;
      text: string;
      images: string[];
      files: SentFile[];
      /** The message's parts as they were sent, to send it again. */
      input: InputItem[];
      local: boolean;
    }
  | { kind: 'agent'; id: string; text: string; done: boolean }
  | { kind: 'reasoning'; id: string; summary: string[]; content: string[]; done: boolean }
  | { kind: 'plan'; id: string; text: string; done: boolean }
  | {
      kind: 'command';
      id: string;
      command: string;
      cwd: string | null;
      output: string;
      status: string;
      exitCode: number | null;
    }
  | { kind: 'fileChange'; id: string; changes: FileChange[]; output: string; status: string }
  | {
      kind: 'tool';
      id: string;
      server: string | null;
      tool: string;
      arguments: string;
      status: string;
      result: string;
      /** Pictures the tool answered with, as data addresses. */
      images?: string[];
      /** The files of the pictures the media role saved, for a preview when the agent left the pictures out. */
      saved?: string[];
      error: string | null;
      progress: string | null;
    }
  | { kind: 'webSearch'; id: string; query: string }
  /**
   * A tool server that didn't start for the conversation: the agent goes on
   * without its tools. `late`: it was still starting when a turn stopped
   * waiting for it, and that turn goes on without it.
   */
  | { kind: 'toolDown'; id: string; server: string; late?: true }
  /** A line of the page's own about how a turn ended. */
  | {
      kind: 'note';
      id: string;
      tone: 'stopped' | 'cutOff' | 'failed' | 'exited' | 'restarted' | 'empty';
      message: string | null;
    };

export type ItemKind = ChatItem['kind'];

const text = (value: unknown): string => (typeof value === 'string' ? value : '');
const textOrNull = (value: unknown): string | null => (typeof value === 'string' ? value : null);
const texts = (value: unknown): string[] => (Array.isArray(value) ? value.map(text) : []);

/** JSON shown to people: strings as they are, anything else indented. */
function shown(value: unknown): string {
  if (value === undefined || value === null) return '';
  if (typeof value === 'string') return value;
  return JSON.stringify(value, null, 2);
}

/** A message's typed text, apart from the text parts that carry its files, and its parts as sent. */
export function userContent(content: unknown): { text: string; images: string[]; files: SentFile[]; input: InputItem[] } {
  const parts = Array.isArray(content) ? content.filter(isObject) : [];
  const words: string[] = [];
  const files: SentFile[] = [];
  for (const part of parts.filter((p) => p.type === 'text')) {
    const file = sentFile(text(part.text));
    if (file) files.push(file);
    else if (!isErrandLine(text(part.text))) words.push(text(part.text));
  }
  const input = parts.flatMap((part): InputItem[] =>
    part.type === 'text'
      ? [textInput(text(part.text))]
      : part.type === 'image' && typeof part.url === 'string'
        ? [imageInput(part.url)]
        : [],
  );
  const images = input.flatMap((part) => (part.type === 'image' ? [part.url] : []));
  return { text: words.join('\n'), images, files, input };
}

/** The parts of the person's last message, when the conversation ends in a note on its turn. */
export function questionOfLastNote(items: readonly ChatItem[]): InputItem[] | null {
  if (items[items.length - 1]?.kind !== 'note') return null;
  for (let i = items.length - 2; i >= 0; i--) {
    const item = items[i];
    if (item.kind === 'user') return item.input.length > 0 ? item.input : null;
  }
  return null;
}

/** What came after a turn's note: the same question asked again, or another. */
export type AfterNote = 'askedAgain' | 'wentOn';

const sameInput = (a: readonly InputItem[], b: readonly InputItem[]) => JSON.stringify(a) === JSON.stringify(b);

/** For each note the person wrote again after, by its id: whether they asked its turn's question again. */
export function notesFollowed(items: readonly ChatItem[]): Map<string, AfterNote> {
  const followed = new Map<string, AfterNote>();
  let asked: InputItem[] | null = null;
  let notes: string[] = [];
  for (const item of items) {
    if (item.kind === 'note') notes.push(item.id);
    if (item.kind !== 'user') continue;
    for (const id of notes) followed.set(id, asked && sameInput(asked, item.input) ? 'askedAgain' : 'wentOn');
    notes = [];
    asked = item.input;
  }
  return followed;
}

/** Whether the items after the last message of the person's hold any answer text. */
export function answeredSinceAsked(items: readonly ChatItem[]): boolean {
  for (let i = items.length - 1; i >= 0; i--) {
    const item = items[i];
    if (item.kind === 'user') return false;
    if (item.kind === 'agent' && item.text.trim() !== '') return true;
  }
  return false;
}

function fileChanges(value: unknown): FileChange[] {
  if (!Array.isArray(value)) return [];
  return value.filter(isObject).map((entry) => {
    const kind = entry.kind;
    const change = typeof kind === 'string' ? kind : isObject(kind) ? text(kind.type) : '';
    return {
      path: text(entry.path),
      change,
      movedTo: isObject(kind) ? textOrNull(kind.move_path) : null,
      diff: text(entry.diff),
    };
  });
}

/** The text parts of a tool's result, or its JSON when it has no text. */
function toolResult(item: JsonObject): string {
  const result = item.result;
  const parts =
    isObject(result) && Array.isArray(result.content)
      ? result.content
      : Array.isArray(item.contentItems)
        ? item.contentItems
        : null;
  if (parts) {
    const words = parts
      .filter(isObject)
      .filter((part) => part.type === 'text' || part.type === 'inputText')
      .map((part) => text(part.text));
    if (words.length > 0) return words.join('\n');
  }
  return isObject(result) && result.structuredContent != null ? shown(result.structuredContent) : '';
}

/** The picture parts of a tool's result (PNG, JPEG, GIF or WebP), as data addresses. */
function toolImages(item: JsonObject): string[] {
  const result = item.result;
  const parts = isObject(result) && Array.isArray(result.content) ? result.content : [];
  return parts
    .filter(isObject)
    .filter((part) => part.type === 'image' && typeof part.data === 'string' && typeof part.mimeType === 'string')
    .map((part) => `data:${String(part.mimeType)};base64,${String(part.data)}`)
    .filter((url) => /^data:image\/(png|jpeg|gif|webp);base64,[A-Za-z0-9+/=]*$/.test(url));
}

/**
 * The paths of the files the media role's record names. The agent drops a
 * result's pictures for a model that can't see images, but keeps the record.
 */
function savedImages(item: JsonObject): string[] {
  const result = item.result;
  const meta = isObject(result) && isObject(result._meta) ? result._meta['marrowby/media'] : null;
  const files = isObject(meta) && Array.isArray(meta.files) ? meta.files : [];
  return files
    .filter(isObject)
    .map((file) => file.path)
    .filter((path): path is string => typeof path === 'string');
}

/**
 * One app-server item as the page shows it; `done` tells whether it came from
 * "item/completed" (or a stored turn) rather than "item/started".
 */
export function readItem(raw: unknown, done: boolean): ChatItem | null {
  if (!isObject(raw) || typeof raw.id !== 'string') return null;
  const id = raw.id;
  switch (raw.type) {
    case 'userMessage':
      return { kind: 'user', id, ...userContent(raw.content), local: false };
    case 'agentMessage':
      return { kind: 'agent', id, text: text(raw.text), done };
    case 'reasoning':
      return { kind: 'reasoning', id, summary: texts(raw.summary), content: texts(raw.content), done };
    case 'plan':
      return { kind: 'plan', id, text: text(raw.text), done };
    case 'commandExecution':
      return {
        kind: 'command',
        id,
        command: text(raw.command),
        cwd: textOrNull(raw.cwd),
        output: text(raw.aggregatedOutput),
        status: text(raw.status) || (done ? 'completed' : 'inProgress'),
        exitCode: typeof raw.exitCode === 'number' ? raw.exitCode : null,
      };
    case 'fileChange':
      return {
        kind: 'fileChange',
        id,
        changes: fileChanges(raw.changes),
        output: '',
        status: text(raw.status) || (done ? 'completed' : 'inProgress'),
      };
    case 'mcpToolCall':
    case 'dynamicToolCall':
      return {
        kind: 'tool',
        id,
        server: textOrNull(raw.server) ?? textOrNull(raw.namespace),
        tool: text(raw.tool),
        arguments: shown(raw.arguments),
        status: text(raw.status) || (done ? 'completed' : 'inProgress'),
        result: toolResult(raw),
        images: toolImages(raw),
        saved: savedImages(raw),
        error: isObject(raw.error) ? textOrNull(raw.error.message) : null,
        progress: null,
      };
    case 'webSearch':
      return { kind: 'webSearch', id, query: text(raw.query) };
    default:
      return null;
  }
}

/**
 * A completed item over what streaming built: the completed one wins, except
 * that streamed output survives a completion that carries none.
 */
export function mergeItem(previous: ChatItem, next: ChatItem): ChatItem {
  if (previous.kind === 'command' && next.kind === 'command' && next.output === '')
    return { ...next, output: previous.output };
  if (previous.kind === 'fileChange' && next.kind === 'fileChange') return { ...next, output: previous.output };
  if (previous.kind === 'tool' && next.kind === 'tool') {
    return {
      ...next,
      arguments: next.arguments || previous.arguments,
      progress: next.status === 'inProgress' ? previous.progress : null,
    };
  }
  if (previous.kind === 'agent' && next.kind === 'agent' && next.text === '' && !next.done)
    return { ...next, text: previous.text };
  if (previous.kind === 'reasoning' && next.kind === 'reasoning' && !next.done) return previous;
  return next;
}

/**
 * Whether the agent's record holds a turn it never ended: an agent killed
 * mid-reply (with the app, say) reads the turn back as interrupted, with no
 * end time. Like a stopped turn, it keeps only the items that had completed,
 * not the text that was still streaming.
 */
function cutOff(turn: JsonObject): boolean {
  return turn.completedAt === null;
}

/** Items of stored turns (a resumed conversation), in order. */
export function readTurns(turns: unknown): ChatItem[] {
  if (!Array.isArray(turns)) return [];
  const items: ChatItem[] = [];
  for (const turn of turns) {
    if (!isObject(turn) || !Array.isArray(turn.items)) continue;
    for (const raw of turn.items) {
      const item = readItem(raw, true);
      if (item) items.push(item);
    }
    if (turn.status === 'completed' && !answeredSinceAsked(items))
      items.push({ kind: 'note', id: `note:${text(turn.id)}`, tone: 'empty', message: null });
    if (turn.status === 'interrupted')
      items.push({ kind: 'note', id: `note:${text(turn.id)}`, tone: cutOff(turn) ? 'cutOff' : 'stopped', message: null });
    if (turn.status === 'failed') {
      const message = isObject(turn.error) ? textOrNull(turn.error.message) : null;
      items.push({ kind: 'note', id: `note:${text(turn.id)}`, tone: 'failed', message });
    }
  }
  return items;
}
