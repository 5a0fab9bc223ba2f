// Reading the pages and pictures of a conversation's folder, and keeping a
// copy of a picture: the runtime checks every path against the folder.

import { ProblemError } from '../problem';
import { invokeShell } from '../bridge';
import type { RuntimeClient } from '../runtime/client';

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
const isPicture = (url: string) => /^data:image\/(png|jpeg|gif|webp);base64,/i.test(url);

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
    super('the runtime answered something other than a picture');
    this.name = 'UnreadableFile';
  }
}

export function runtimeAgentFiles(runtime: RuntimeClient): AgentFiles {
  return {
    page: async (folder, path) => (await runtime.call('htmlFile', { folder, path })).html,
    async picture(folder, path) {
      const ref = await runtime.call('pictureFile', { folder, path });
      const library = ref.source === 'library';
      const url = library ? (await runtime.call('mediaFile', { path })).url : ref.url;
      if (!isPicture(url)) throw new UnreadableFile();
      return { url, library };
    },
    save: (folder, path, library) =>
      library ? invokeShell('save_media', { path }) : invokeShell('save_picture', { folder, path }),
  };
}
