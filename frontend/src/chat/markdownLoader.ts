// The Markdown renderer is fetched, and marked and DOMPurify set up, after
// the page's first frame rather than with the page: a start shows no reply,
// and reading the two libraries costs the page's start more than any of its
// own pages. A component that needs the renderer before it has come draws
// the plain text until it has.

import { useEffect, useSyncExternalStore } from 'react';

export type MarkdownRenderer = typeof import('./markdownRenderer');

let renderer: MarkdownRenderer | null = null;
let loading: Promise<MarkdownRenderer> | null = null;
const waiting = new Set<() => void>();

/** Fetches the renderer once; settles when it is there. */
export function loadMarkdownRenderer(): Promise<MarkdownRenderer> {
  loading ??= import('./markdownRenderer').then((loaded) => {
    renderer = loaded;
    for (const wake of waiting) wake();
    return loaded;
  });
  return loading;
}

function subscribe(wake: () => void): () => void {
  waiting.add(wake);
  return () => waiting.delete(wake);
}

/** The renderer, or null (and a fetch under way) while it hasn't come. */
export function useMarkdownRenderer(): MarkdownRenderer | null {
  const current = useSyncExternalStore(subscribe, () => renderer);
  useEffect(() => {
    if (!current) void loadMarkdownRenderer();
  }, [current]);
  return current;
}
