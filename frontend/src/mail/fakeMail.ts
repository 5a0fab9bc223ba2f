// `mail_call` in memory, for `npm run dev` and tests:
// the methods' shapes and their main failures, no servers.

import type { Commands, MailMethods } from '../boundary';
import type { Problem } from '../contract';
import { fakeAnswers, handlerOf, type Answers } from '../contractAnswers';
import type {
  AccountView,
  Calendar,
  CalendarEvent,
  Draft,
  MailListItem,
  MailSettings,
  MessageView,
  SignInProvider,
} from './records';

export interface FakeMailOptions {
  accounts?: AccountView[];
  messages?: MailListItem[];
  /** What "read" answers for a message id (a plain text view otherwise). */
  views?: Record<number, MessageView>;
  drafts?: Record<number, Draft>;
  calendars?: Calendar[];
  events?: CalendarEvent[];
  canSignIn?: Partial<Record<SignInProvider, boolean>>;
  /** The fingerprint every server presents; a request must trust it by name. None: trusted servers. */
  certificate?: string;
  /** "send" fails with this reason. */
  sendFails?: string;
  /** Messages whose send outcome was never written: only a send "anyway" takes them. */
  unsettled?: number[];
  /** What the calendar servers report until a retry connects afresh. */
  calendarProblems?: Problem[];
}

const problem = (code: string, params?: Record<string, unknown>, detail?: string) => ({
  code,
  ...(params ? { params } : {}),
  ...(detail ? { detail } : {}),
});

const fingerprintDigits = (text: string) => text.replace(/[\s:-]/g, '').toUpperCase();

export function createFakeMail(options: FakeMailOptions = {}): Answers<Commands> {
  let accounts = [...(options.accounts ?? [])];
  let messages = [...(options.messages ?? [])];
  const drafts = new Map(Object.entries(options.drafts ?? {}).map(([id, d]) => [Number(id), d]));
  let settings: MailSettings = { draftsInChats: false, agentActions: false };
  let codes = 0;
  let signIn: { provider: SignInProvider; cancel: () => void } | null = null;
  let calendarProblems: Problem[] = options.calendarProblems ?? [];
  const unsettled = new Set(options.unsettled ?? []);

  const item = (id: unknown) => messages.find((m) => m.id === id);
  const setDraftState = (id: number, draft: MailListItem['draft']) => {
    messages = messages.map((m) => (m.id === id ? { ...m, draft } : m));
  };

  const methods: Answers<MailMethods> = fakeAnswers<MailMethods>()({
    accounts: () => ({
      accounts,
      canSignIn: { google: options.canSignIn?.google ?? false, microsoft: options.canSignIn?.microsoft ?? false },
    }),
    addPassword: ({ request }) => {
      const r = request;
      const address = r.address.trim();
      if (!address.includes('@')) throw problem('mailAdd', { reason: 'invalid', field: 'address' });
      if (options.certificate && fingerprintDigits(r.trustCertificate ?? '') !== fingerprintDigits(options.certificate))
        throw problem('mailAdd', { reason: 'certificate', fingerprint: options.certificate });
      if (r.password === 'wrong') throw problem('mailAdd', { reason: 'badCredentials' });
      const account: AccountView = {
        id: address
          .toLowerCase()
          .replace(/[^a-z0-9]/g, '')
          .slice(0, 12),
        address,
        provider: r.provider,
        via: 'password',
        server: { ...r.server, caldavUrl: r.server.caldavUrl ?? '' },
        state: 'ok',
        updatedMs: Date.now(),
      };
      accounts = [...accounts.filter((a) => a.id !== account.id), account];
      return { account };
    },
    beginSignIn: ({ provider }) => {
      if (!options.canSignIn?.[provider as SignInProvider])
        throw problem('mailAdd', { reason: 'notConfigured', provider });
      signIn?.cancel();
      signIn = { provider: provider as SignInProvider, cancel: () => undefined };
      return { url: `https://accounts.example/authorize?provider=${String(provider)}` };
    },
    finishSignIn: () => {
      const pending = signIn;
      signIn = null;
      if (!pending) throw problem('mailAdd', { reason: 'cancelled' });
      // Waits for "cancelSignIn", as a browser that never comes back would.
      return new Promise((_, reject) => {
        pending.cancel = () => reject(problem('mailAdd', { reason: 'cancelled' }));
        signIn = pending;
      });
    },
    cancelSignIn: () => {
      signIn?.cancel();
      signIn = null;
      return {};
    },
    remove: ({ id }) => {
      if (typeof id !== 'string' || id === '') throw problem('badRequest', undefined, "'id' is missing");
      accounts = accounts.filter((a) => a.id !== id);
      messages = messages.filter((m) => m.accountId !== id);
      return {};
    },
    check: () => ({ accounts }),
    sync: () => ({
      results: accounts.map((a) => ({ accountId: a.id, new: 0, removed: 0, flagsChanged: 0, state: null })),
    }),
    messages: () => ({
      messages: messages.filter((m) => accounts.some((a) => a.id === m.accountId)),
      summary: null,
      waitingForAgent: 0,
    }),
    read: ({ id }) => {
      const m = item(id);
      if (!m) throw problem('mailRead', { reason: 'gone' });
      return (
        options.views?.[m.id] ?? {
          text: m.snippet,
          html: null,
          remoteHtml: null,
          blocked: 0,
          attachments: [],
          forwarded: [],
        }
      );
    },
    pick: ({ id, picked }) => {
      messages = messages.map((m) => (m.id === id ? { ...m, picked: picked !== false } : m));
      return {};
    },
    startSorting: () => ({ code: `sort-code-${++codes}`.padEnd(16, 'x') }),
    requestDrafts: ({ ids }) => {
      const wanted = Array.isArray(ids) ? ids.filter((id): id is number => Number.isInteger(id)) : [];
      let count = 0;
      for (const id of wanted) {
        const m = item(id);
        if (m && (m.draft === null || m.draft === 'working')) {
          setDraftState(id, 'working');
          count += 1;
        }
      }
      return { count, code: count > 0 ? `draft-code-${++codes}`.padEnd(16, 'x') : null };
    },
    draft: ({ id }) => ({ draft: drafts.get(id) ?? null }),
    editDraft: (p) => {
      const id = p.id;
      const saved = drafts.get(id);
      if (!item(id)) throw problem('mailSend', { reason: 'gone' });
      if (!saved) throw problem('mailSend', { reason: 'noText' });
      const to = [...p.to];
      if (to.length === 0) throw problem('mailSend', { reason: 'noRecipient' });
      const draft = { ...saved, to, cc: [...(p.cc ?? [])], subject: p.subject, body: p.body };
      drafts.set(id, draft);
      return { draft, inDrafts: true };
    },
    send: ({ id, anyway }) => {
      const m = item(id);
      if (!m) throw problem('mailSend', { reason: 'gone' });
      if (anyway === true) unsettled.delete(m.id);
      if (unsettled.has(m.id)) throw problem('mailSend', { reason: 'notSaved' });
      if (m.draft !== 'drafted' && m.draft !== 'unsure') throw problem('mailSend', { reason: 'notSaved' });
      if (options.sendFails) {
        if (options.sendFails === 'uncertain') setDraftState(m.id, 'unsure');
        throw problem('mailSend', { reason: options.sendFails });
      }
      setDraftState(m.id, 'sent');
      return { tidy: true };
    },
    markSent: ({ id }) => {
      const m = item(id);
      if (!m) throw problem('mailSend', { reason: 'gone' });
      if (m.draft !== 'unsure') throw problem('mailSend', { reason: 'notSaved' });
      unsettled.delete(m.id);
      setDraftState(m.id, 'sent');
      return {};
    },
    settings: () => ({ ...settings }),
    setSettings: (p) => {
      const change: Partial<MailSettings> = {};
      if (typeof p.draftsInChats === 'boolean') change.draftsInChats = p.draftsInChats;
      if (typeof p.agentActions === 'boolean') change.agentActions = p.agentActions;
      if (Object.keys(change).length === 0) throw problem('badRequest', undefined, 'nothing to set');
      settings = { ...settings, ...change };
      return {};
    },
    calendars: ({ retry }) => {
      if (retry === true) calendarProblems = [];
      return {
        calendars: accounts.length ? (options.calendars ?? []) : [],
        failed: calendarProblems.length > 0,
        problems: calendarProblems,
      };
    },
    events: ({ fromMs, toMs }) => ({
      events: (options.events ?? []).filter((e) => e.startMs < toMs && e.endMs >= fromMs),
      incomplete: calendarProblems.length > 0,
      problems: calendarProblems,
    }),
  });

  return fakeAnswers<Commands>()({
    mail_call: ({ method, params }) => {
      const run = handlerOf(methods, method);
      if (!run) throw problem('badRequest', undefined, `mail method '${method}' is not available`);
      return run(params ?? {});
    },
  });
}
