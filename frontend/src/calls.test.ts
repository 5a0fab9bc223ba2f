// A check of the types: tsc (in `npm test`) fails when it accepts a line
// marked as an expected error, so each of those is a call the contract refuses.
import { describe, expect, it } from 'vitest';
import type { Commands, MailMethods } from './boundary';
import { invoke, listen } from './bridge';
import { gatewayCall, LINKS_EVENT, type ChatLinks, type LinksCall, type SnapshotCall } from './chats/client';
import { DEFAULT_APP_PREFS, EVENTS, type DropRefusal } from './contract';
import { createFakeBackend } from './fakeBackend';
import { fakeAnswers, joinAnswers, type Answers } from './contractAnswers';
import { mailCall } from './mail/client';
import { createFakeMail } from './mail/fakeMail';
import type { Label } from './mail/records';
import { createRuntimeClient } from './runtime/client';
import { createFakeRuntime, runtimeAnswers } from './runtime/fakeRuntime';
import { scheduleCall } from './schedule/client';

describe('the clients take only what the app declares', () => {
  it('refuses unknown names, wrong parameters and fields, wrong reply types and unreachable entries', () => {
    const runtime = createRuntimeClient(() => 'en');
    const refused = () => {
      // @ts-expect-error: no such method
      void runtime.call('noSuchMethod');
      // @ts-expect-error: the method is the app's own (it carries the shim's key)
      void runtime.call('codexLaunch');
      // @ts-expect-error: "testModel" takes "id"
      void runtime.call('testModel', { model: 'local' });
      // @ts-expect-error: its required parameter left out
      void runtime.call('testModel');
      // @ts-expect-error: a parameter of another kind
      void runtime.call('hardware', { refresh: 'yes' });
      // @ts-expect-error: no such command
      void invoke('runtime_calls', { method: 'status' });
      // @ts-expect-error: a mail method's parameter renamed
      void mailCall('read', { messageId: 1 });
      // @ts-expect-error: a schedule method of another surface
      void scheduleCall('accounts');
      // @ts-expect-error: "pairingCode" needs its channel
      void gatewayCall('en', 'pairingCode', {});
    };
    // What goes inside a record and what comes back are the app's too.
    const recordsRefused = async () => {
      // @ts-expect-error: a field "ChatPermissions" hasn't
      void runtime.call('setChatPermissions', { threadId: 't', permissions: { fly: true } });
      // @ts-expect-error: a field of another kind inside a record
      void scheduleCall('setDefaults', { defaults: { online: 'yes' } });
      // @ts-expect-error: a choice's name the app doesn't read
      void runtime.call('setToolApproval', { toolApproval: 'sometimes' });
      // @ts-expect-error: "testModel" answers a SmokeResult, not a number
      const latency: number = await runtime.call('testModel', { id: 'local' });
      // @ts-expect-error: "send" answers {tidy}, which has no "sent"
      void (await mailCall('send', { id: 1 })).sent;
      // @ts-expect-error: a command's reply read as another type
      const shown: string = await invoke('login_item_get');
      return [latency, shown];
    };
    const recordsAccepted = async () => {
      void runtime.call('setChatPermissions', { threadId: 't', permissions: null });
      void scheduleCall('setDefaults', { defaults: { online: true } });
      const smoke = await runtime.call('testModel', { id: 'local' });
      const tidy: boolean = (await mailCall('send', { id: 1 })).tidy;
      const on: boolean = await invoke('login_item_get');
      return [smoke.latencyMs, tidy, on];
    };
    const accepted = () => {
      void runtime.call('hardware');
      void runtime.call('testModel', { id: 'local' });
      void invoke('runtime_call', { method: 'status', params: null, lang: 'en' });
      void mailCall('messages', { limit: 5 });
      void gatewayCall('en', 'links');
    };
    expect([refused, accepted, recordsRefused, recordsAccepted].every((f) => typeof f === 'function')).toBe(true);
  });
});

const SMOKE = { ok: true, toolCall: null, arguments: null, latencyMs: 1, problem: null };
const own = fakeAnswers<Commands>();
const prefs = { ...DEFAULT_APP_PREFS };

describe('events, the fakes and the forwarders hold to the contract', () => {
  it('refuses unknown events, payloads read as another type, fakes answering what the app never does', () => {
    const refused = async (snapshotCall: SnapshotCall, linksCall: LinksCall) => {
      // @ts-expect-error: no such event
      listen('zqv://no-such-event', () => {});
      // @ts-expect-error: the payload's type is the event's, not the listener's own
      listen<{ percent: number }>(EVENTS.updateState, () => {});
      // @ts-expect-error: the update state has no "percent"
      listen(EVENTS.updateState, (status) => status.percent);
      // @ts-expect-error: a runtime event is tagged by "type", never "kind"
      listen(EVENTS.runtime, (event) => event.kind);
      // @ts-expect-error: a queue event always carries its "reading"
      createFakeBackend().emit(EVENTS.runtime, { type: 'queue', waiting: [] });
      // @ts-expect-error: a model's test answers a SmokeResult, which has no "speed"
      createFakeRuntime(() => {}, { answers: runtimeAnswers({ testModel: () => ({ ...SMOKE, speed: 'fast' }) }) });
      // @ts-expect-error: "send" answers {tidy}, which has no "sent"
      const mail: Answers<MailMethods> = fakeAnswers<MailMethods>()({ send: () => ({ tidy: true, sent: true }) });
      // @ts-expect-error: the preferences have no "theme", with other answers joined to the handler's
      const themed = joinAnswers(own({ app_prefs_get: () => ({ ...prefs, theme: 'dark' }) }), createFakeMail());
      // @ts-expect-error: checked answers spread beside a handler would widen its answer to the declared reply's
      own({ app_prefs_get: () => ({ ...prefs, theme: 'dark' }), ...createFakeMail() });
      // @ts-expect-error: a forwarded call answers what the entries it may name answer
      const links: ChatLinks = await gatewayCall('en', ...snapshotCall);
      // @ts-expect-error: a refusal the app doesn't send
      const refusal: DropRefusal = 'missing';
      // @ts-expect-error: a label the app doesn't write
      const label: Label = 'spam';
      return [mail, themed, links, refusal, label, linksCall];
    };
    const accepted = async (linksCall: LinksCall) => {
      listen(EVENTS.updateState, (status) => status.phase);
      listen(LINKS_EVENT, (links) => links.private);
      listen(EVENTS.runtime, (event) => (event.type === 'queue' ? event.reading : null));
      createFakeBackend().emit(EVENTS.runtime, { type: 'queue', waiting: [], reading: [] });
      const links: ChatLinks = await gatewayCall('en', ...linksCall);
      const joined: Answers<Commands> = joinAnswers(own({ app_prefs_get: () => ({ ...prefs }) }), createFakeMail());
      return [links, joined];
    };
    expect([refused, accepted].every((f) => typeof f === 'function')).toBe(true);
  });
});
