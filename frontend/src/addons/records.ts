// The add-ons page as the runtime sends it ("addons"), and what the page
// sends back to save a tool server or a skill, as the app's contract gives
// them (boundary.ts); and the page's own readings of them.

import type { AddOnView, Icon } from '../boundary';

export type {
  AddOnKind as AddOnPart,
  AddOnView,
  AddOnsView,
  Icon,
  McpServerInput,
  McpServerView,
  Offer,
  Skill,
  Transport,
} from '../boundary';

export type AddOnState = AddOnView['state'];
export type Origin = AddOnView['origin'];
/** A logo is drawn only as an image of a PNG or SVG data address. */
export function logoSource(icon: Icon | null | undefined): string | null {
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
