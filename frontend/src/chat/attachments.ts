// Files going with a message. The agent takes text and images only, so an
// image travels as a data URL and a text file as a text part naming the file;
// any other file (a PDF, an Office file) is saved under the workspace and
// named by its path, for the agent to read with the documents tools.

import { imageInput, textInput, type InputItem } from './protocol';

export interface Attachment {
  id: string;
  name: string;
  kind: 'image' | 'text' | 'document';
  /** A data URL for an image, the decoded text for a text file, the saved path for a document. */
  content: string;
  size: number;
}

const SIGNATURES: Array<{ type: string; test: (b: Uint8Array) => boolean }> = [
  { type: 'image/png', test: (b) => b[0] === 0x89 && b[1] === 0x50 && b[2] === 0x4e && b[3] === 0x47 },
  { type: 'image/jpeg', test: (b) => b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff },
  { type: 'image/gif', test: (b) => b[0] === 0x47 && b[1] === 0x49 && b[2] === 0x46 && b[3] === 0x38 },
  {
    type: 'image/webp',
    test: (b) => ascii(b, 0, 4) === 'RIFF' && ascii(b, 8, 12) === 'WEBP',
  },
];

function ascii(bytes: Uint8Array, from: number, to: number): string {
  return String.fromCharCode(...bytes.subarray(from, to));
}

/** The image type the bytes begin with, judged by content rather than by name. */
export function imageType(bytes: Uint8Array): string | null {
  return SIGNATURES.find((s) => bytes.length >= 12 && s.test(bytes))?.type ?? null;
}

export function base64(bytes: Uint8Array): string {
  let binary = '';
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) binary += String.fromCharCode(...bytes.subarray(i, i + chunk));
  return btoa(binary);
}

function asText(bytes: Uint8Array): string | null {
  try {
    const decoded = new TextDecoder('utf-8', { fatal: true, ignoreBOM: false }).decode(bytes);
    return decoded.includes('\u0000') ? null : decoded;
  } catch {
    return null;
  }
}

let counter = 0;

/** Saves a file's bytes (base64) where the agent can read them; resolves with the saved path. */
export type SaveAttachment = (name: string, data: string) => Promise<string>;

/** A file that is neither an image nor text, saved through `save` for the agent to read by path. */
export async function documentAttachment(name: string, bytes: Uint8Array, save: SaveAttachment): Promise<Attachment> {
  const path = await save(name, base64(bytes));
  return { id: `attachment-${++counter}`, name, kind: 'document', content: path, size: bytes.byteLength };
}

/** A file as an attachment, or null when it is neither an image nor text. */
export function attachmentFromBytes(name: string, bytes: Uint8Array): Attachment | null {
  const id = `attachment-${++counter}`;
  const type = imageType(bytes);
  if (type) return { id, name, kind: 'image', content: `data:${type};base64,${base64(bytes)}`, size: bytes.byteLength };
  // A PDF can be all ASCII, yet it is a document, not text to paste in.
  if (ascii(bytes, 0, 5) === '%PDF-') return null;
  const text = asText(bytes);
  if (text === null) return null;
  return { id, name, kind: 'text', content: text, size: bytes.byteLength };
}

/** A file that went with a sent message, as its bubble shows it. */
export interface SentFile {
  name: string;
  kind: 'text' | 'document';
  /** The text's size in bytes; null for a document, which went by its path. */
  size: number | null;
}

const DOCUMENT_OPENS = 'Attached file "';
const DOCUMENT_SAVED = '" is saved at ';
const DOCUMENT_CLOSES = ': read it with read_document.';

const textFilePart = (a: Attachment) => `<file name="${a.name.replace(/"/g, '&quot;')}">\n${a.content}\n</file>`;
const documentPart = (a: Attachment) => `${DOCUMENT_OPENS}${a.name}${DOCUMENT_SAVED}${a.content}${DOCUMENT_CLOSES}`;

const TEXT_FILE_PART = /^<file name="([^"]*)">\n([\s\S]*)\n<\/file>$/;

/** Where the first line of `text` ends at or after `from`: its first line break, else its end. */
function lineEnd(text: string, from: number): number {
  for (let i = from; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 0x0a || c === 0x0d || c === 0x2028 || c === 0x2029) return i;
  }
  return text.length;
}

/**
 * The name a document part names, read in one pass: a pattern of the part
 * would backtrack over every `" is saved at ` a pasted text repeats. The name
 * is on the first line and runs to the last `" is saved at ` there (a name
 * may hold those words; a path holds no line break), with room after it for
 * the closing words.
 */
function documentName(part: string): string | null {
  if (!part.startsWith(DOCUMENT_OPENS) || !part.endsWith(DOCUMENT_CLOSES)) return null;
  const latest = part.length - DOCUMENT_CLOSES.length - DOCUMENT_SAVED.length;
  if (latest < DOCUMENT_OPENS.length) return null;
  const saved = part.lastIndexOf(DOCUMENT_SAVED, Math.min(latest, lineEnd(part, DOCUMENT_OPENS.length)));
  return saved >= DOCUMENT_OPENS.length ? part.slice(DOCUMENT_OPENS.length, saved) : null;
}

/** The file a text part of a sent message carries, as `messageInput` wrote it; null for typed text. */
export function sentFile(part: string): SentFile | null {
  const text = TEXT_FILE_PART.exec(part);
  if (text) {
    const name = text[1].replace(/&quot;/g, '"');
    return { name, kind: 'text', size: new TextEncoder().encode(text[2]).byteLength };
  }
  const name = documentName(part);
  return name === null ? null : { name, kind: 'document', size: null };
}

/** Where the first file part begins in text that holds parts run together, with the file's name. */
const FILE_PART_START = /<file name="([^"]*)">|Attached file "([^"]*)" is saved at /;

/**
 * A conversation's preview without the files its first message carried: the
 * agent runs the message's text parts together, typed text first. Gives the
 * typed text, else the first file's name.
 */
export function typedPreview(preview: string): string {
  const start = FILE_PART_START.exec(preview);
  if (!start) return preview;
  const typed = preview.slice(0, start.index).trim();
  return typed || (start[1] ?? start[2]).replace(/&quot;/g, '"');
}

/** A message's input: the typed text first, then each text file and document, then the images. */
export function messageInput(text: string, attachments: readonly Attachment[]): InputItem[] {
  const input: InputItem[] = [];
  if (text.trim() !== '') input.push(textInput(text));
  for (const a of attachments) {
    if (a.kind === 'text') input.push(textInput(textFilePart(a)));
    if (a.kind === 'document') input.push(textInput(documentPart(a)));
  }
  for (const a of attachments) if (a.kind === 'image') input.push(imageInput(a.content));
  return input;
}

/** A picked or pasted file's bytes (FileReader rather than Blob.arrayBuffer, which older web views lack). */
export function readFileBytes(file: Blob): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error ?? new Error('unreadable'));
    reader.readAsArrayBuffer(file);
  });
}
