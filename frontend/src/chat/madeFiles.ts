// The pages and pictures a turn left in its conversation's folder, as the
// chat offers to open them: read from the file changes it shows and from the
// commands it ran (their text and output). Only names in the folder count;
// the runtime checks each one again when it is opened.

import type { ChatItem } from './items';

export interface MadeFile {
  /** The file's absolute path, as the agent named it. */
  path: string;
  name: string;
  kind: 'page' | 'picture';
}

const PAGE = /\.html?$/i;
const PICTURE = /\.(png|jpe?g|gif|webp)$/i;
const MAX_FILES = 8;

const kindOf = (path: string): MadeFile['kind'] | null =>
  PAGE.test(path) ? 'page' : PICTURE.test(path) ? 'picture' : null;

/**
 * `text` without the run of `marks` at its end. A loop, not /[…]+$/: that
 * tries the run again from each place in it, the square of its length, and
 * a command's output may hold a word of many thousand dots.
 */
function withoutTrailing(text: string, marks: string): string {
  let end = text.length;
  while (end > 0 && marks.includes(text[end - 1])) end -= 1;
  return text.slice(0, end);
}

const withoutTrailingSlash = (folder: string) => (folder.length > 1 ? withoutTrailing(folder, '/') : folder);

/** A path as the agent wrote it, made absolute against the folder it ran in; null outside `folder`. */
function inFolder(path: string, base: string, folder: string): string | null {
  const absolute = path.startsWith('/') ? path : `${withoutTrailingSlash(base)}/${path.replace(/^\.\//, '')}`;
  const root = withoutTrailingSlash(folder);
  return absolute.startsWith(`${root}/`) ? absolute : null;
}

/** The words of a command line or its output that could name a file. */
function pathWords(text: string): string[] {
  return text
    .split(/[\s'"`<>|;&()=,]+/)
    .map((word) => withoutTrailing(word, '.:'))
    .filter((word) => word !== '' && kindOf(word) !== null);
}

/** The files of one item of the conversation whose folder is `folder`. */
export function madeFiles(item: ChatItem, folder: string | null): MadeFile[] {
  if (folder === null) return [];
  let candidates: string[] = [];
  let base = folder;
  if (item.kind === 'fileChange' && item.status !== 'declined' && item.status !== 'inProgress') {
    candidates = item.changes.filter((c) => c.change !== 'delete').map((c) => c.movedTo ?? c.path);
  } else if (item.kind === 'command' && item.status !== 'declined' && item.status !== 'inProgress') {
    base = item.cwd ?? folder;
    candidates = [...pathWords(item.command), ...pathWords(item.output)];
  }
  const found = new Map<string, MadeFile>();
  for (const candidate of candidates) {
    const kind = kindOf(candidate);
    const path = kind && inFolder(candidate, base, folder);
    if (!kind || !path || found.has(path)) continue;
    found.set(path, { path, name: path.slice(path.lastIndexOf('/') + 1), kind });
    if (found.size === MAX_FILES) break;
  }
  return [...found.values()];
}
