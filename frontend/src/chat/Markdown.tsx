import { useMemo, type MouseEvent } from 'react';
import { renderMarkdown } from './markdown';

// Links must not navigate the app's own window; the address shows on hover.
function holdLinks(event: MouseEvent<HTMLDivElement>) {
  if (event.target instanceof Element && event.target.closest('a')) event.preventDefault();
}

/** The agent's Markdown, rendered and sanitised. */
export function Markdown({ source }: { source: string }) {
  const html = useMemo(() => renderMarkdown(source), [source]);
  // Sanitised by renderMarkdown: raw HTML is escaped and DOMPurify keeps a short list of tags.
  return <div className="markdown" onClick={holdLinks} dangerouslySetInnerHTML={{ __html: html }} />;
}
