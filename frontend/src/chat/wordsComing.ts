import { useEffect, useState } from 'react';
import type { ChatItem } from './items';

// While a reply's words come, they show that the turn works: a stepping
// spinner beside them has the window paint again at each step, which on a
// software-rendered window costs the app's process as much as a draw of the
// words. It comes back once the words stop for WORDS_QUIET_MS (a model
// thinking mid-reply) or the text is complete (a tool runs next).

/** How long the words may pause before the turn is shown working again, in ms. */
export const WORDS_QUIET_MS = 1500;

/** The text the conversation is streaming now: its newest item's, while that is a reply or plan still coming. */
export function streamingText(items: readonly ChatItem[]): string | null {
  const last = items[items.length - 1];
  if (!last || (last.kind !== 'agent' && last.kind !== 'plan') || last.done) return null;
  return last.text === '' ? null : last.text;
}

/** Whether a reply's words are coming: its text grew within the last `quietMs`. */
export function useWordsComing(items: readonly ChatItem[], quietMs = WORDS_QUIET_MS): boolean {
  const text = streamingText(items);
  // The text that stopped growing; the same text again means the words paused.
  const [quiet, setQuiet] = useState<string | null>(null);
  useEffect(() => {
    if (text === null) return;
    const timer = setTimeout(() => setQuiet(text), quietMs);
    return () => clearTimeout(timer);
  }, [text, quietMs]);
  return text !== null && text !== quiet;
}
