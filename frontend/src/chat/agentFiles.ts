// Reading the pages and pictures of a conversation's folder, and keeping a
// copy of a picture: the runtime checks every path against the folder.

import { ProblemError } from '../problem';
import { invokeShell } from '../bridge';
import type { RuntimeClient } from '../runtime/client';
import { isObject } from './protocol';

export interface ShownPicture {
  url: string;
  /** The picture lies in the media library (the Images page), which saves it by its own command. */
  library: boolean;
}

export interface AgentFiles {
  /** The page's text. */
  page(folder: string, path: string): Promise<string>;
  picture(folder: string, path: string): Promise<ShownPicture>;
  /** Saves a copy where the person chooses: the place, or null when they cancelled. */
  save(folder: string, path: string, library: boolean): Promise<string | null>;
}

/** Only pictures as data addresses are shown. */
const isPicture = (url: unknown): url is string =>
  typeof url === 'string' && /^data:image\/(png|jpeg|gif|webp);base64,/i.test(url);

/** Why the runtime refused a file, by the refusal's detail: the key of its sentence under "chat.files.reason". */
const REASONS: Record<string, string> = {
  'outside the folder': 'outside',
  'a link': 'link',
  'too large': 'tooLarge',
  missing: 'missing',
  'not an HTML file': 'notPage',
  'not a picture': 'notPicture',
  "not a conversation's folder": 'notWorkspace',
  'folder missing': 'folderMissing',
};

export function refusalReason(error: unknown): string | null {
  if (!(error instanceof ProblemError)) return null;
  const { code, detail } = error.problem;
  if (code !== 'htmlRefused' && code !== 'pictureRefused') return null;
  return (detail && REASONS[detail]) || null;
}

export class UnreadableFile extends Error {
  constructor() {
    super('the runtime answered something other than the file');
    this.name = 'UnreadableFile';
  }
}

export function runtimeAgentFiles(runtime: RuntimeClient): AgentFiles {
  return {
    async page(folder, path) {
      const answer = await runtime.call<unknown>('htmlFile', { folder, path });
      if (!isObject(answer) || typeof answer.html !== 'string') throw new UnreadableFile();
      return answer.html;
    },
    async picture(folder, path) {
      const ref = await runtime.call<unknown>('pictureFile', { folder, path });
      if (isObject(ref) && ref.source === 'library') {
        const whole = await runtime.call<unknown>('mediaFile', { path });
        if (isObject(whole) && isPicture(whole.url)) return { url: whole.url, library: true };
      } else if (isObject(ref) && isPicture(ref.url)) {
        return { url: ref.url, library: false };
      }
      throw new UnreadableFile();
    },
    save: (folder, path, library) =>
      library
        ? invokeShell<string | null>('save_media', { path })
        : invokeShell<string | null>('save_picture', { folder, path }),
  };
}
