// `mail_call`: one method name and its parameters; problems reject as ProblemErrors.

import type { MailMethods } from '../boundary';
import type { ArgsOf, NameOf, ReplyOf } from '../calls';
import { invokeShell } from '../bridge';
import type { Edit, MailSettings, PasswordRequest, SignInProvider } from './records';

export const mailCall = async <M extends NameOf<MailMethods>>(...[method, params]: ArgsOf<MailMethods, M>) =>
  (await invokeShell('mail_call', { method, params: params ?? {} })) as ReplyOf<MailMethods, M>;

export const accounts = () => mailCall('accounts');
export const addPassword = async (request: PasswordRequest) => (await mailCall('addPassword', { request })).account;
export const beginSignIn = async (provider: SignInProvider) => (await mailCall('beginSignIn', { provider })).url;
export const finishSignIn = async () => (await mailCall('finishSignIn')).account;
export const cancelSignIn = () => mailCall('cancelSignIn');
export const removeAccount = (id: string) => mailCall('remove', { id });
export const check = async () => (await mailCall('check')).accounts;
export const sync = async () => (await mailCall('sync')).results;
export const messages = (limit?: number) => mailCall('messages', limit === undefined ? {} : { limit });
export const read = (id: number) => mailCall('read', { id });
export const pick = (id: number, picked: boolean) => mailCall('pick', { id, picked });
export const startSorting = async () => (await mailCall('startSorting')).code;
export const requestDrafts = (ids: number[]) => mailCall('requestDrafts', { ids });
export const draft = async (id: number) => (await mailCall('draft', { id })).draft;
export const editDraft = (id: number, edit: Edit) => mailCall('editDraft', { id, ...edit });
/** `anyway`: the person's word that a reply whose send may have gone out goes again. */
export const send = async (id: number, { anyway = false } = {}) =>
  (await mailCall('send', anyway ? { id, anyway } : { id })).tidy;
export const markSent = (id: number) => mailCall('markSent', { id });
export const settings = () => mailCall('settings');
export const setSettings = (change: Partial<MailSettings>) => mailCall('setSettings', change);
export const calendars = (retry = false) => mailCall('calendars', retry ? { retry } : {});
export const events = (fromMs: number, toMs: number, retry = false) =>
  mailCall('events', retry ? { fromMs, toMs, retry } : { fromMs, toMs });
