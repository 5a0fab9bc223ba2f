// The built-in mail tool server's questions carry what its card should show
// under "_meta"."marrowby/mail": the consent to look at the person's mail in a
// chat, or one send or move to Trash to approve. Only the built-in server named
// "mail" gets these cards; any other server's "_meta" is ignored, so a tool
// server of an add-on cannot dress its question up as one of them.

import { isObject, type JsonObject } from './protocol';

export const MAIL_SERVER = 'mail';

export interface TrashLine {
  from: string;
  subject: string;
  date: string;
  account: string;
}

export type MailCard =
  | { kind: 'consent'; drafts: boolean }
  | {
      kind: 'send';
      how: 'new' | 'reply';
      from: string;
      to: string[];
      cc: string[];
      subject: string;
      body: string;
      /** The answered message is quoted after the body. */
      quoted: boolean;
      grantMinutes: number | null;
    }
  | { kind: 'trash'; count: number; messages: TrashLine[]; grantMinutes: number | null };

const str = (value: unknown): string => (typeof value === 'string' ? value : '');
const strings = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
const minutes = (value: unknown): number | null =>
  typeof value === 'number' && Number.isInteger(value) && value > 0 ? value : null;

/** The mail card of a question, or null when the question is not one of the mail server's own. */
export function readMailCard(server: string, meta: unknown): MailCard | null {
  if (server !== MAIL_SERVER || !isObject(meta)) return null;
  const card = meta['marrowby/mail'];
  if (!isObject(card)) return null;
  if (card.consent === true) return { kind: 'consent', drafts: card.drafts === true };
  switch (card.action) {
    case 'send':
      return {
        kind: 'send',
        how: card.how === 'reply' ? 'reply' : 'new',
        from: str(card.from),
        to: strings(card.to),
        cc: strings(card.cc),
        subject: str(card.subject),
        body: str(card.body),
        quoted: card.quoted === true,
        grantMinutes: minutes(card.grantMinutes),
      };
    case 'trash': {
      const messages = (Array.isArray(card.messages) ? card.messages : []).filter(isObject).map((m) => ({
        from: str(m.from),
        subject: str(m.subject),
        date: str(m.date),
        account: str(m.account),
      }));
      const count = typeof card.count === 'number' && Number.isInteger(card.count) ? card.count : messages.length;
      return { kind: 'trash', count, messages, grantMinutes: minutes(card.grantMinutes) };
    }
    default:
      return null;
  }
}

/** How the person answered a mail card. */
export type MailAnswer = 'allow' | 'allowForChat' | 'decline';

/** The reply to the mail server's question; only an approval remembered for the chat carries content. */
export function mailResult(answer: MailAnswer): JsonObject {
  switch (answer) {
    case 'allow':
      return { action: 'accept', content: {}, _meta: null };
    case 'allowForChat':
      return { action: 'accept', content: { remember: true }, _meta: null };
    case 'decline':
      return { action: 'decline', content: null, _meta: null };
  }
}
