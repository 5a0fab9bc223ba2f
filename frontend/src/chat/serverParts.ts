// What a card calls a tool server. The app's own servers are parts of the
// app and go by that part's name in the page's language; a server the
// person added goes by the name they gave it.

import type { Translate } from '../i18n/I18nProvider';
import { revealInvisible } from './display';

const OWN_SERVERS: ReadonlySet<string> = new Set(['documents', 'mail', 'media', 'schedule', 'skills', 'web']);

export function serverPart(server: string, t: Translate): string {
  return OWN_SERVERS.has(server) ? t(`chat.approval.part.${server}`) : revealInvisible(server);
}
