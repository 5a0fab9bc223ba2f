// What a card calls a tool server and its tools. The app's own servers are
// parts of the app and go by that part's name in the page's language, and
// their tools by what they do; a server the person added, and its tools, go
// by their own names.

import type { Translate } from '../i18n/I18nProvider';
import { hasText } from '../i18n/translate';
import { revealInvisible } from './display';

const OWN_SERVERS: ReadonlySet<string> = new Set(['documents', 'mail', 'media', 'schedule', 'skills', 'web']);

export function serverPart(server: string, t: Translate): string {
  return OWN_SERVERS.has(server) ? t(`chat.approval.part.${server}`) : revealInvisible(server);
}

/** A tool of `server` (null: the server isn't known) as a card names it. */
export function toolPart(server: string | null, tool: string, t: Translate): string {
  const key = `chat.tools.${server}.${tool}`;
  return server !== null && OWN_SERVERS.has(server) && hasText('en', key) ? t(key) : revealInvisible(tool);
}
