// The argument lists of a call to one of the boundary's surfaces, as the
// generated contract (boundary.ts) declares them: a name the surface has,
// then its parameters, which may be left out when none is required. A union
// of one list per name, so tsc matches the parameters to the name given.

type ParamsOf<E> = E extends { params: infer P } ? P : never;

type AfterName<E> = {} extends ParamsOf<E> ? [params?: ParamsOf<E> | null] : [params: ParamsOf<E>];

/** `[name, params?]` of any entry of the surface `Table`. */
export type CallOf<Table> = { [M in keyof Table & string]: [method: M, ...AfterName<Table[M]>] }[keyof Table & string];

/** The names of the surface `Table`. */
export type NameOf<Table> = keyof Table & string;
