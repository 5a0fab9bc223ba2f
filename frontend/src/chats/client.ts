// `gateway_call`: the Chats page's one command. Problems reject as ProblemErrors.

import type { GatewayMethods } from '../boundary';
import type { CallOf } from '../calls';
import { invokeShell } from '../bridge';

export interface ChannelView {
  configured: boolean;
  resumeDesktop: boolean;
  state?: 'connecting' | 'connected' | 'error';
  detail?: string;
  bot?: string;
}

export interface OwnerView {
  channel: string;
  user: string;
  display: string;
  pairedAtMs: number;
}

export interface GatewaySnapshot {
  channels: Record<'telegram' | 'slack', ChannelView>;
  owners: OwnerView[];
}

export interface ChatLinks {
  bound: Record<string, string[]>;
  private: string[];
  reachable: { channel: string; user: string; display: string }[];
}

export interface Pairing {
  code: string;
  command: string;
  link: string | null;
  qr: { modules: string; size: number } | null;
  validForSecs: number;
}

export const CHANNELS = ['telegram', 'slack'] as const;
export type Channel = (typeof CHANNELS)[number];

export const LINKS_EVENT = 'gateway://links';

/** A gateway method the app has, with its parameters. */
export type GatewayCall = CallOf<GatewayMethods>;

/** Calls a gateway method; `lang` is the page's language, which the chats' own texts follow. */
export const gatewayCall = <T>(lang: string, ...[method, params]: GatewayCall) =>
  invokeShell<T>('gateway_call', { method, params: params ?? {}, lang });
