// How the conversation's view follows its end. A software-rendered window
// paints the whole view again whenever it scrolls, so a view that scrolled
// at each new line of a streaming reply (six times a second at a local
// model's rate) cost the app's process more than drawing the words. The
// view keeps room below the end instead (`.chat-stream-room`): the words
// grow into it, and the view scrolls once they reach its bottom, by the
// room's height at once.

/** The scroll state of a view, in px. */
export interface ScrolledView {
  scrollTop: number;
  clientHeight: number;
  scrollHeight: number;
}

/**
 * Where a view following its content scrolls to, with `contentEnd` where the
 * content ends (from the top of what it scrolls): nowhere while that end
 * shows, else as far as it goes, which leaves the room below the end in view.
 */
export function followedScroll(view: ScrolledView, contentEnd: number): number | null {
  if (contentEnd <= view.scrollTop + view.clientHeight) return null;
  return view.scrollHeight - view.clientHeight;
}

/** Whether the reader is at the content's end: it shows, or is within `slackPx` of the view's bottom. */
export function showsEnd(view: ScrolledView, contentEnd: number, slackPx = 48): boolean {
  return contentEnd - (view.scrollTop + view.clientHeight) < slackPx;
}
