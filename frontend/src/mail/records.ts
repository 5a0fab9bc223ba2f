// The records `mail_call` answers and takes. Keys are the back end's; times are
// milliseconds since the Unix epoch.

import type { Problem } from '../contract';

export const PROVIDERS = ['google', 'microsoft', 'icloud', 'yahoo', 'other'] as const;
export type Provider = (typeof PROVIDERS)[number];
export type Security = 'tls' | 'starttls';
export type AccountState = 'ok' | 'syncing' | 'needsSignIn' | 'error';
/** The providers that sign in through the browser rather than with a password. */
export type SignInProvider = 'google' | 'microsoft';

export interface Server {
  imapHost: string;
  imapPort: number;
  security: Security;
  caldavUrl: string;
}

export interface AccountView {
  id: string;
  address: string;
  provider: Provider;
  via: 'oauth' | 'password';
  server: Server;
  state: AccountState;
  updatedMs: number | null;
}

export interface AccountsReply {
  accounts: AccountView[];
  canSignIn: Record<SignInProvider, boolean>;
}

export interface PasswordRequest {
  provider: Provider;
  address: string;
  password: string;
  server: Server;
  /** A certificate fingerprint the person accepted. */
  trustCertificate?: string;
}

export type Label = 'urgent' | 'action' | 'fyi' | 'ignore';
/** A reply draft's state as the list shows it. */
export type ListedDraft = 'working' | 'drafted' | 'sending' | 'unsure' | 'sent';

export interface MailListItem {
  id: number;
  accountId: string;
  fromName: string;
  fromAddr: string;
  fromMe: boolean;
  subject: string;
  snippet: string;
  dateMs: number;
  unread: boolean;
  flagged: boolean;
  hasAttachments: boolean;
  hasInvite: boolean;
  inviteStartMs: number | null;
  inviteAllDay: boolean;
  priority: number | null;
  label: Label | null;
  reason: string | null;
  /** The reason in codes ("massMailing", …) when the rules wrote it: worded by the page. */
  reasonCodes?: string[] | null;
  by: 'agent' | 'rules' | null;
  /** Synced by its header alone (a large message): its snippet says only that. */
  headerOnly?: boolean;
  picked: boolean;
  draft: ListedDraft | string | null;
}

export interface InboxSummary {
  headline: string;
  generatedMs: number;
}

export interface MessagesReply {
  messages: MailListItem[];
  summary: InboxSummary | null;
  waitingForAgent: number;
}

export interface SyncResult {
  accountId: string;
  new: number;
  removed: number;
  flagsChanged: number;
  state: AccountState | null;
}

/** An attachment of an opened message, as the message describes it. */
export interface Attachment {
  /** Its file name; null when the message gives none. */
  name: string | null;
  /** "type/subtype" as written; empty when the part has no type. */
  contentType: string;
  /** Bytes of its decoded content. */
  size: number;
}

export interface MessageView {
  text: string;
  /** Safe HTML with every remote resource held back; null when there is none to show. */
  html: string | null;
  /** The same with remote resources allowed; only when `blocked` > 0. */
  remoteHtml: string | null;
  blocked: number;
  attachments: Attachment[];
  /** The messages forwarded in it, as the digest reads them. */
  forwarded: ForwardedMessage[];
}

/** A message carried inside another (message/rfc822). */
export interface ForwardedMessage {
  /** "Name <address>", or the address alone. */
  from: string;
  to: string[];
  dateMs: number | null;
  subject: string;
  text: string;
}

export interface MailSettings {
  draftsInChats: boolean;
  agentActions: boolean;
}

export interface Draft {
  to: string[];
  cc: string[];
  subject: string;
  body: string;
  quoted: string;
  inReplyTo: string | null;
  references: string[];
  messageId: string | null;
}

export interface Edit {
  to: string[];
  cc: string[];
  subject: string;
  body: string;
}

export interface Calendar {
  id: string;
  name: string;
  account: string;
}

export interface CalendarEvent {
  id: string;
  calendarId: string;
  title: string;
  startMs: number;
  endMs: number;
  allDay: boolean;
  location: string | null;
}

export interface CalendarsReply {
  calendars: Calendar[];
  failed: boolean;
  /** What the accounts' calendar servers could not give ("calendarRead" with a reason). */
  problems: Problem[];
}

export interface EventsReply {
  events: CalendarEvent[];
  incomplete: boolean;
  problems: Problem[];
}
