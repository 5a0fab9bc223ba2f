// What the Markdown component draws with: marked and DOMPurify, in a chunk of
// their own that the page fetches once it is up (see loadMarkdownRenderer).
export { renderMarkdown } from './markdown';
export { MarkdownView } from './streamedMarkdown';
