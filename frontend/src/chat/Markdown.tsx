import { createContext, useContext, useLayoutEffect, useRef, type MouseEvent } from 'react';
import { withoutControls } from './display';
import { useMarkdownRenderer, type MarkdownRenderer } from './markdownLoader';
import type { MarkdownView } from './streamedMarkdown';

// Links must not navigate the app's own window; the address shows on hover.
function holdLinks(event: MouseEvent<HTMLDivElement>) {
  if (event.target instanceof Element && event.target.closest('a')) event.preventDefault();
}

/**
 * Called when a reply grew the page on its own, between the page's updates:
 * a long finished reply is drawn a part per frame.
 */
export const MarkdownGrew = createContext<() => void>(() => {});

/**
 * A reply drawn by a MarkdownView: while it streams, its finished blocks stay
 * in place and only the open one is drawn again; once finished, the rest is
 * drawn in parts, none of which holds a frame for long.
 */
function ViewedMarkdown({
  source,
  streaming,
  renderer,
}: {
  source: string;
  streaming: boolean;
  renderer: MarkdownRenderer;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const view = useRef<MarkdownView | null>(null);
  const grew = useContext(MarkdownGrew);
  const onGrow = useRef(grew);
  useLayoutEffect(() => {
    onGrow.current = grew;
  }, [grew]);
  useLayoutEffect(() => {
    if (!ref.current) return;
    view.current ??= new renderer.MarkdownView(ref.current, { onGrow: () => onGrow.current() });
    if (streaming) view.current.show(source);
    else view.current.finish(source);
  }, [renderer, source, streaming]);
  // A new mount (StrictMode mounts twice) starts from an empty element.
  useLayoutEffect(
    () => () => {
      view.current?.stop();
      view.current = null;
    },
    [],
  );
  // Filled by MarkdownView with sanitised HTML; React leaves the children alone.
  return <div className="markdown" onClick={holdLinks} ref={ref} />;
}

/** The agent's Markdown, rendered and sanitised; `streaming` while more of it is coming. */
export function Markdown({ source, streaming = false }: { source: string; streaming?: boolean }) {
  const renderer = useMarkdownRenderer();
  if (!renderer) {
    return (
      <div className="markdown">
        <p>{withoutControls(source)}</p>
      </div>
    );
  }
  return <ViewedMarkdown source={source} streaming={streaming} renderer={renderer} />;
}
