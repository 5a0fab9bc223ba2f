import { type RefObject, useLayoutEffect, useRef, useState } from 'react';
import { type FrameMessage, frameToken, readFrameMessage } from './frameMessages';

const MAX_HEIGHT = 100000;

/** What a frame reports besides asking for its page and giving its height. */
export type FrameReport = Exclude<FrameMessage, { kind: 'ready' } | { kind: 'height' }>;

interface Options {
  /** The least height the frame keeps, whatever its page says. */
  minHeight: number;
  /**
   * Whether the frame is given the document's token: its link and hover
   * reports count only with it. A frame that sends no links isn't given it,
   * so that no message of its page can carry it.
   */
  handsToken: boolean;
  onReport: (report: FrameReport) => void;
}

/**
 * Hosts one document in a "zqvframe" frame: hands the frame `html` once,
 * when it says "ready"; keeps the frame as tall as its page; passes its
 * other reports on. Messages count only from this frame's own window.
 * Installed in the same task that inserts the frame, so its "ready" can't
 * come first; `reload` names what loads the frame afresh (its address), and
 * each document gets its own `key`. Gives the frame's height.
 */
export function useFrameHost(
  frame: RefObject<HTMLIFrameElement>,
  html: string,
  reload: unknown,
  { minHeight, handsToken, onReport }: Options,
): number {
  const [height, setHeight] = useState(minHeight);
  const report = useRef(onReport);
  report.current = onReport;

  useLayoutEffect(() => {
    const token = frameToken();
    let shown = false;
    const onMessage = (event: MessageEvent) => {
      const target = frame.current?.contentWindow;
      if (!target || event.source !== target) return;
      const message = readFrameMessage(event.data, token);
      if (!message) return;
      if (message.kind === 'ready') {
        if (shown) return;
        shown = true;
        target.postMessage(handsToken ? { zqvFrame: 'show', html, token } : { zqvFrame: 'show', html }, '*');
      } else if (message.kind === 'height') {
        setHeight(Math.min(MAX_HEIGHT, Math.max(minHeight, Math.ceil(message.height))));
      } else {
        report.current(message);
      }
    };
    window.addEventListener('message', onMessage);
    return () => window.removeEventListener('message', onMessage);
  }, [frame, html, reload, minHeight, handsToken]);

  return height;
}
