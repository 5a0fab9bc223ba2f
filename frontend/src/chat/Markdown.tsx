import { useLayoutEffect, useMemo, useRef, type MouseEvent } from 'react';
import { renderMarkdown } from './markdown';
import { MarkdownView } from './streamedMarkdown';

// Links must not navigate the app's own window; the address shows on hover.
function holdLinks(event: MouseEvent<HTMLDivElement>) {
  if (event.target instanceof Element && event.target.closest('a')) event.preventDefault();
}

/** A reply still streaming: its finished blocks stay in place, only the open one is drawn again. */
function StreamingMarkdown({ source }: { source: string }) {
  const ref = useRef<HTMLDivElement>(null);
  const view = useRef<MarkdownView | null>(null);
  useLayoutEffect(() => {
    if (!ref.current) return;
    view.current ??= new MarkdownView(ref.current);
    view.current.show(source);
  }, [source]);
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
  const html = useMemo(() => (streaming ? '' : renderMarkdown(source)), [source, streaming]);
  if (streaming) return <StreamingMarkdown source={source} />;
  // Sanitised by renderMarkdown: raw HTML is escaped and DOMPurify keeps a short list of tags.
  return <div className="markdown" onClick={holdLinks} dangerouslySetInnerHTML={{ __html: html }} />;
}
