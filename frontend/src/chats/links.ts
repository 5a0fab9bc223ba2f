// The conversations' links to the chat apps, shared by every part of the page
// that shows them: the conversation's header reads them ("links", and again
// on each "gateway://links"), its permissions and question cards say what a
// followed conversation's chat does to its tools.

import { useSyncExternalStore } from 'react';
import type { ChatPermissions } from '../boundary';
import type { ChatLinks } from './client';

let shown: ChatLinks | null = null;
const watchers = new Set<() => void>();

/** The links as the app last gave them (null: not read, or unreadable). */
export function showChatLinks(links: ChatLinks | null): void {
  shown = links;
  for (const watcher of [...watchers]) watcher();
}

function watch(watcher: () => void): () => void {
  watchers.add(watcher);
  return () => watchers.delete(watcher);
}

export function useChatLinks(): ChatLinks | null {
  return useSyncExternalStore(watch, () => shown);
}

const CHANNEL_NAMES: Record<string, string> = { telegram: 'Telegram', slack: 'Slack' };

/** A chat app's own name. */
export const channelName = (channel: string): string => CHANNEL_NAMES[channel] ?? channel;

/** The chat apps a conversation is followed in, by name, joined for a sentence. */
export function followedIn(links: ChatLinks | null, threadId: string | null): string | null {
  const channels = threadId === null ? [] : (links?.bound[threadId] ?? []);
  return channels.length > 0 ? channels.map(channelName).join(', ') : null;
}

/**
 * The chat apps that make a followed conversation's skills and apps ask
 * before each use, where its own permissions let them go ahead: a chat's
 * tools always ask, and while a chat app holds the conversation open in the
 * agent ("held": once a chat has written in it since the agent started) the
 * agent gives it one configuration for everyone.
 */
export function chatsThatAsk(
  links: ChatLinks | null,
  threadId: string | null,
  permissions: ChatPermissions,
): string | null {
  const held = threadId !== null && (links?.held.includes(threadId) ?? false);
  return held && permissions.tools && !permissions.askTools ? followedIn(links, threadId) : null;
}
