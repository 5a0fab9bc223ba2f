import { useLayoutEffect, useMemo, useRef, type MouseEvent } from 'react';
import { withoutControls } from './display';
import { useMarkdownRenderer, type MarkdownRenderer } from './markdownLoader';
import type { MarkdownView } from './streamedMarkdown';

// Links must not navigate the app's own window; the address shows on hover.
function holdLinks(event: MouseEvent<HTMLDivElement>) {
  if (event.target instanceof Element && event.target.closest('a')) event.preventDefault();
}

/** A reply still streaming: its finished blocks stay in place, only the open one is drawn again. */
function StreamingMarkdown({ source, renderer }: { source: string; renderer: MarkdownRenderer }) {
  const ref = useRef<HTMLDivElement>(null);
  const view = useRef<MarkdownView | null>(null);
  useLayoutEffect(() => {
    if (!ref.current) return;
    view.current ??= new renderer.MarkdownView(ref.current);
    view.current.show(source);
  }, [renderer, source]);
  // A new mount (StrictMode mounts twice) starts from an empty element.
  useLayoutEffect(
    () => () => {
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
  const html = useMemo(
    () => (streaming || !renderer ? '' : renderer.renderMarkdown(source)),
    [renderer, source, streaming],
  );
  if (!renderer) {
    return (
      <div className="markdown">
        <p>{withoutControls(source)}</p>
      </div>
    );
  }
  if (streaming) return <StreamingMarkdown source={source} renderer={renderer} />;
  // Sanitised by renderMarkdown: raw HTML is escaped and DOMPurify keeps a short list of tags.
  return <div className="markdown" onClick={holdLinks} dangerouslySetInnerHTML={{ __html: html }} />;
}
