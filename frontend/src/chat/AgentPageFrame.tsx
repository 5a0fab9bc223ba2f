import { useLayoutEffect, useRef, useState } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import { frameToken, readFrameMessage } from '../mail/logic';

const MIN_HEIGHT = 160;
const MAX_HEIGHT = 100000;

/**
 * A page the agent made, in the html "zqvframe" frame: a sandboxed frame of
 * its own origin, under the scheme's strict policy, so the page's scripts run
 * but reach neither the app nor the network. The frame asks for the page once
 * ("ready"); give each page its own `key`.
 */
export function AgentPageFrame({ html, title, onEscape }: { html: string; title: string; onEscape(): void }) {
  const { t } = useI18n();
  const ref = useRef<HTMLIFrameElement>(null);
  const [height, setHeight] = useState(MIN_HEIGHT);
  const escape = useRef(onEscape);
  escape.current = onEscape;

  // Installed in the same task that inserts the frame, so its "ready" can't come first.
  useLayoutEffect(() => {
    // The html frame page sends no links: a token no message can know keeps them out.
    const token = frameToken();
    let shown = false;
    const onMessage = (event: MessageEvent) => {
      const frame = ref.current?.contentWindow;
      if (!frame || event.source !== frame) return;
      const message = readFrameMessage(event.data, token);
      if (message?.kind === 'ready' && !shown) {
        shown = true;
        frame.postMessage({ zqvFrame: 'show', html }, '*');
      } else if (message?.kind === 'height') {
        setHeight(Math.min(MAX_HEIGHT, Math.max(MIN_HEIGHT, Math.ceil(message.height))));
      } else if (message?.kind === 'escape') {
        escape.current();
      }
    };
    window.addEventListener('message', onMessage);
    return () => window.removeEventListener('message', onMessage);
  }, [html]);

  return (
    <iframe
      ref={ref}
      className="agent-page-frame"
      title={t('chat.files.pageTitle', { name: title })}
      sandbox="allow-scripts"
      referrerPolicy="no-referrer"
      src="zqvframe://localhost/"
      style={{ height }}
      data-testid="agent-page-frame"
    />
  );
}
