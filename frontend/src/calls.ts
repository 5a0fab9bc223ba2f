// The argument lists and replies of a call to one of the boundary's
// surfaces, as the generated contract (boundary.ts) declares them: a name
// the surface has, then its parameters, which may be left out when none is
// required; and what that entry answers. A union of one list per name, so
// tsc matches the parameters to the name given.

export type ParamsOf<E> = E extends { params: infer P } ? P : never;

type AfterName<E> = {} extends ParamsOf<E> ? [params?: ParamsOf<E> | null] : [params: ParamsOf<E>];

/** `[name, params?]` of any entry of the surface `Table`. */
export type CallOf<Table> = { [M in keyof Table & string]: [method: M, ...AfterName<Table[M]>] }[keyof Table & string];

/** `[name, params?]` of the entry `M` of the surface `Table`: a client's arguments, from which tsc finds `M`. */
export type ArgsOf<Table, M extends NameOf<Table>> = [method: M, ...AfterName<Table[M]>];

/** The names of the surface `Table`. */
export type NameOf<Table> = keyof Table & string;

/** What the entry `M` of the surface `Table` answers. */
export type ReplyOf<Table, M extends NameOf<Table>> = Table[M] extends { reply: infer R } ? R : never;

/** What a call `C` a helper forwards answers: the replies of the entries it may name. */
export type ReplyOfCall<Table, C extends CallOf<Table>> = ReplyOf<Table, C[0] & NameOf<Table>>;

/** The names of the entries of `Table` that answer a `R`. */
export type NamesAnswering<Table, R> = {
  [M in NameOf<Table>]: ReplyOf<Table, M> extends R ? M : never;
}[NameOf<Table>];

/** A call of one of the entries of `Table` that answer a `R`, as a helper that forwards it takes it. */
export type CallAnswering<Table, R> = CallOf<Pick<Table, NamesAnswering<Table, R>>>;
