// `gateway_call`: the Chats page's one command. Problems reject as ProblemErrors.

import type { GatewayMethods, GatewaySnapshot, Reachability } from '../boundary';
import type { ArgsOf, CallAnswering, CallOf, NameOf, ReplyOf, ReplyOfCall } from '../calls';
import { invokeShell } from '../bridge';
import type { EventName } from '../contract';

export type { ChannelView, GatewaySnapshot, Owner as OwnerView, Pairing, Reachability as ChatLinks } from '../boundary';

export const CHANNELS = ['telegram', 'slack'] as const;
export type Channel = (typeof CHANNELS)[number];

export const LINKS_EVENT = 'gateway://links' satisfies EventName;

/** A gateway method the app has, with its parameters. */
export type GatewayCall = CallOf<GatewayMethods>;

export type GatewayName = NameOf<GatewayMethods>;
/** The arguments of a call of the gateway method `M`, as a helper that forwards it takes them. */
export type GatewayArgs<M extends GatewayName> = ArgsOf<GatewayMethods, M>;

/** A call of a gateway method that answers the chats' whole snapshot, as a helper forwards it. */
export type SnapshotCall = CallAnswering<GatewayMethods, GatewaySnapshot>;
/** A call of a gateway method that answers the conversations' chat links, as a helper forwards it. */
export type LinksCall = CallAnswering<GatewayMethods, Reachability>;

/** Calls a gateway method; `lang` is the page's language, which the chats' own texts follow. */
export function gatewayCall<M extends NameOf<GatewayMethods>>(
  lang: string,
  ...call: ArgsOf<GatewayMethods, M>
): Promise<ReplyOf<GatewayMethods, M>>;
/** A call a helper forwards (`...args: GatewayCall`, or a narrower union): the reply of the entries it may name. */
export function gatewayCall<C extends GatewayCall>(lang: string, ...call: C): Promise<ReplyOfCall<GatewayMethods, C>>;
export function gatewayCall(lang: string, method: string, params?: unknown): Promise<never> {
  return invokeShell('gateway_call', { method, params: params ?? {}, lang }) as Promise<never>;
}
