// `gateway_call`: the Chats page's one command. Problems reject as ProblemErrors.

import { invokeShell } from '../runtime/client';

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

export const gatewayCall = <T>(method: string, params: Record<string, unknown>, lang: string) =>
  invokeShell<T>('gateway_call', { method, params, lang });
