// The add-ons page as the runtime sends it ("addons"), and what the page
// sends back to save a tool server or a skill.

export type AddOnState = 'available' | 'installed' | 'unsupported' | 'otherComputer' | 'changed';
export type Origin = 'builtin' | 'marrowby' | 'publisher' | 'user' | 'plugin';

export interface Icon {
  glyph: string;
  tint: string;
  logo?: string;
}

export type Offer = { kind: 'free' } | { kind: 'paid'; price: string };

export type AddOnPart =
  { kind: 'server'; name: string } | { kind: 'skill'; name: string } | { kind: 'plugin'; id: string };

export interface AddOnView {
  id: string;
  origin: Origin;
  kinds: ('tools' | 'skills')[];
  name: string;
  tagline: string;
  description: string;
  tasks: string[];
  prompts: string[];
  categories: string[];
  icon?: Icon;
  publisher?: string;
  offer?: Offer;
  network?: 'offline' | 'online';
  state: AddOnState;
  enabled: boolean;
  signIn: boolean;
  parts: AddOnPart[];
  manage: { toggle: 'runtime' | 'codex' | 'none'; edit: 'none' | 'server' | 'skill'; remove: boolean };
  update: boolean;
  needsAddOn: boolean;
  removesAddOn: boolean;
}

export interface AddOnsView {
  categories: { id: string; name: string }[];
  items: AddOnView[];
  catalog: { savedAt?: number | null };
}

export type Transport = { kind: 'stdio'; command: string; args: string[] } | { kind: 'http'; url: string };

export interface McpServerView {
  name: string;
  transport: Transport;
  envKeys: string[];
  enabled: boolean;
  toolApprovals: Record<string, string>;
  builtin: boolean;
  marketplace: boolean;
}

export interface McpServerInput {
  name: string;
  transport: Transport;
  env: Record<string, string | null>;
  enabled: boolean;
}

export interface Skill {
  name: string;
  description: string;
  body: string;
}

/** A logo is drawn only as an image of a PNG or SVG data address. */
export function logoSource(icon: Icon | undefined): string | null {
  const logo = icon?.logo;
  if (typeof logo !== 'string') return null;
  return logo.startsWith('data:image/png;base64,') || logo.startsWith('data:image/svg+xml;base64,') ? logo : null;
}

/** The tool server an add-on row brings, when it brings one. */
export function serverOf(row: AddOnView): string | null {
  const part = row.parts.find((p) => p.kind === 'server');
  return part && part.kind === 'server' ? part.name : null;
}

/** Splits a command line typed in one field: words by white space, "quoted words" kept whole. */
export function splitCommandLine(text: string): string[] {
  const words: string[] = [];
  const pattern = /"([^"]*)"|(\S+)/g;
  for (const match of text.matchAll(pattern)) words.push(match[1] ?? match[2] ?? '');
  return words;
}
