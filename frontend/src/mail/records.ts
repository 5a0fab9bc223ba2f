// The records `mail_call` answers and takes, as the app's contract gives
// them (boundary.ts), under the names the Mail page uses, and the page's own
// readings of some of their texts. Times are milliseconds since the Unix epoch.

import type { AccountView, MailListItem, MailMethods, Server, SignInOffers } from '../boundary';

export type {
  AccountView,
  AccountsReply,
  AccountSync as SyncResult,
  AttachmentView as Attachment,
  Calendar,
  CalendarEvent,
  CalendarsReply,
  Draft,
  EventsReply,
  ForwardedView as ForwardedMessage,
  InboxSummary,
  MailListItem,
  MailSettings,
  MessagesReply,
  MessageView,
  PasswordRequest,
  Server,
} from '../boundary';

export const PROVIDERS = ['google', 'microsoft', 'icloud', 'yahoo', 'other'] as const satisfies readonly Provider[];
export type Provider = AccountView['provider'];
export type Security = Server['security'];
export type AccountState = AccountView['state'];
/** The providers that sign in through the browser rather than with a password. */
export type SignInProvider = keyof SignInOffers;

/** The person's edit of a saved reply: "editDraft" takes it beside the draft's id. */
export type Edit = Omit<MailMethods['editDraft']['params'], 'id'>;

/** How a message was ranked. */
export type Label = NonNullable<MailListItem['label']>;
/** A reply draft's state as the list shows it. */
export type ListedDraft = NonNullable<MailListItem['draft']>;
