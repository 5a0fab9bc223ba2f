// What the in-memory stand-ins (fakeBackend.ts and the fakes of the runtime,
// the mail and the relay) and the tests' own answers give for the app: a
// handler of an entry takes the entry's parameters and answers its reply
// type, and an event goes out with its payload type, both from the contract
// (boundary.ts), so that a fake can't answer or send a shape the app never
// does.
//
//   const methods = fakeAnswers<RuntimeMethods>()({ testModel: ({ id }) => ({ ok: true, ... }) });
//
// `tsc` infers a handler's reply from its body, so a member the reply doesn't
// have would pass a plain typed map unseen; `fakeAnswers` refuses it
// (`{ answersWhatTheAppNeverSends: "testModel: speed" }`), and only what it
// made is taken where answers are. Checked answers are never spread among the
// handlers it checks: where a spread names an entry a handler beside it does,
// the literal's member is the union of the two, which `tsc` reduces to the
// wider declared one, and the handler's extra members go unseen; sets of
// answers come together with `joinAnswers` instead.

import type { Events } from './boundary';
import type { NameOf, ParamsOf, ReplyOf } from './calls';

/** A stand-in's answers to some of the entries of the surface `Table`, each what the app answers or its promise. */
export type Handlers<Table> = {
  [M in NameOf<Table>]?: (params: ParamsOf<Table[M]>) => ReplyOf<Table, M> | Promise<ReplyOf<Table, M>>;
};

declare const checked: unique symbol;

/** Handlers that `fakeAnswers` held to the contract. */
export type Answers<Table> = Handlers<Table> & { readonly [checked]: Table };

type KeysOf<B> = B extends unknown ? keyof B : never;
type MemberOf<B, K> = B extends unknown ? (K extends keyof B ? B[K] : never) : never;
type ElementOf<B> = B extends readonly (infer E)[] ? E : never;

/** The member names `A` has, at any depth, that the type `B` has nowhere. */
type Unlisted<A, B> = unknown extends B
  ? never
  : [B] extends [ArrayBuffer]
    ? never
    : A extends readonly (infer E)[]
      ? Unlisted<E, ElementOf<B>>
      : A extends object
        ? { [K in keyof A & string]-?: K extends KeysOf<B> ? Unlisted<A[K], MemberOf<B, K>> : K }[keyof A & string]
        : never;

/** "entry: member" for each member a handler answers that its entry's reply hasn't. */
type UnlistedIn<Table, H> = {
  [M in keyof H & NameOf<Table>]: H[M] extends (...args: never[]) => infer R
    ? `${M}: ${Unlisted<Awaited<R>, ReplyOf<Table, M>>}`
    : never;
}[keyof H & NameOf<Table>];

type Verdict<Table, H> =
  UnlistedIn<Table, H> extends infer U
    ? [U] extends [never]
      ? Answers<Table>
      : { answersWhatTheAppNeverSends: U }
    : never;

/** Takes handlers of `Table` whose answers hold no member their replies lack (and no checked answers spread in). */
export function fakeAnswers<Table>() {
  return <H extends Handlers<Table> & { readonly [checked]?: never }>(handlers: H): Verdict<Table, H> =>
    handlers as unknown as Verdict<Table, H>;
}

/** Checked sets of answers as one; where two answer the same entry, the later one does. */
export function joinAnswers<Table>(...sets: Answers<Table>[]): Answers<Table> {
  return Object.assign({}, ...sets) as Answers<Table>;
}

/** Delivers an event to the page's listeners, as the shell does. */
export type Emit = <E extends keyof Events>(event: E, payload: Events[E]) => void;

/** The handler of `name` as a call reaches a back end: by any name, with what the page sent. */
export function handlerOf<Table>(answers: Answers<Table>, name: string): ((params: unknown) => unknown) | undefined {
  return Object.hasOwn(answers, name) ? (answers as Record<string, (params: unknown) => unknown>)[name] : undefined;
}
