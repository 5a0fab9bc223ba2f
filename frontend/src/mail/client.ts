// `mail_call`: one method name and its parameters; problems reject as ProblemErrors.

import type { MailMethods } from '../boundary';
import type { CallOf } from '../calls';
import { invokeShell } from '../bridge';
import type {
  AccountView,
  AccountsReply,
  CalendarsReply,
  Draft,
  Edit,
  EventsReply,
  MailSettings,
  MessagesReply,
  MessageView,
  PasswordRequest,
  SignInProvider,
  SyncResult,
} from './records';

export const mailCall = <T>(...[method, params]: CallOf<MailMethods>) =>
  invokeShell<T>('mail_call', { method, params: params ?? {} });

export const accounts = () => mailCall<AccountsReply>('accounts');
export const addPassword = async (request: PasswordRequest) =>
  (await mailCall<{ account: AccountView }>('addPassword', { request })).account;
export const beginSignIn = async (provider: SignInProvider) =>
  (await mailCall<{ url: string }>('beginSignIn', { provider })).url;
export const finishSignIn = async () => (await mailCall<{ account: AccountView }>('finishSignIn')).account;
export const cancelSignIn = () => mailCall('cancelSignIn');
export const removeAccount = (id: string) => mailCall('remove', { id });
export const check = async () => (await mailCall<{ accounts: AccountView[] }>('check')).accounts;
export const sync = async () => (await mailCall<{ results: SyncResult[] }>('sync')).results;
export const messages = (limit?: number) => mailCall<MessagesReply>('messages', limit === undefined ? {} : { limit });
export const read = (id: number) => mailCall<MessageView>('read', { id });
export const pick = (id: number, picked: boolean) => mailCall('pick', { id, picked });
export const startSorting = async () => (await mailCall<{ code: string }>('startSorting')).code;
export const requestDrafts = (ids: number[]) =>
  mailCall<{ count: number; code: string | null }>('requestDrafts', { ids });
export const draft = async (id: number) => (await mailCall<{ draft: Draft | null }>('draft', { id })).draft;
export const editDraft = (id: number, edit: Edit) =>
  mailCall<{ draft: Draft; inDrafts: boolean }>('editDraft', { id, ...edit });
/** `anyway`: the person's word that a reply whose send may have gone out goes again. */
export const send = async (id: number, { anyway = false } = {}) =>
  (await mailCall<{ tidy: boolean }>('send', anyway ? { id, anyway } : { id })).tidy;
export const markSent = (id: number) => mailCall('markSent', { id });
export const settings = () => mailCall<MailSettings>('settings');
export const setSettings = (change: Partial<MailSettings>) => mailCall('setSettings', change);
export const calendars = (retry = false) => mailCall<CalendarsReply>('calendars', retry ? { retry } : {});
export const events = (fromMs: number, toMs: number, retry = false) =>
  mailCall<EventsReply>('events', retry ? { fromMs, toMs, retry } : { fromMs, toMs });
