import { useLayoutEffect, useRef, useState } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import { frameToken, openableLink, openExternal, readFrameMessage } from './logic';

interface Props {
  html: string;
  /** Whether the message's remote images may load ("/mail-remote" allows https images). */
  remote: boolean;
  /** The frame's script failed: the reader shows the text instead. */
  onFail: (message: string) => void;
  onEscape?: () => void;
  /** Opens a link of the message; the system's handler by default. */
  onLink?: (url: string) => void;
}

const MIN_HEIGHT = 120;
const MAX_HEIGHT = 100000;

/**
 * One message's safe HTML in a sandboxed "zqvframe" frame. The frame's own
 * policy lets no script of the message run; its host script asks for the HTML
 * once ("ready"), and its link and hover reports count only with this
 * message's token. The host script takes one "show" only, so give each
 * document its own `key`.
 */
export function MailFrame({ html, remote, onFail, onEscape, onLink = openExternal }: Props) {
  const { t } = useI18n();
  const ref = useRef<HTMLIFrameElement>(null);
  const [height, setHeight] = useState(MIN_HEIGHT);
  const [hover, setHover] = useState<string | null>(null);
  const handlers = useRef({ onFail, onEscape, onLink });
  handlers.current = { onFail, onEscape, onLink };

  // Installed in the same task that inserts the frame, so its "ready" can't come first.
  useLayoutEffect(() => {
    const token = frameToken();
    let shown = false;
    const onMessage = (event: MessageEvent) => {
      const frame = ref.current?.contentWindow;
      if (!frame || event.source !== frame) return;
      const message = readFrameMessage(event.data, token);
      if (!message) return;
      switch (message.kind) {
        case 'ready':
          if (shown) return;
          shown = true;
          frame.postMessage({ zqvFrame: 'show', html, token }, '*');
          return;
        case 'height':
          setHeight(Math.min(MAX_HEIGHT, Math.max(MIN_HEIGHT, Math.ceil(message.height))));
          return;
        case 'escape':
          handlers.current.onEscape?.();
          return;
        case 'error':
          handlers.current.onFail(message.message);
          return;
        case 'hover':
          setHover(message.href);
          return;
        case 'link': {
          const url = openableLink(message.href);
          if (url) handlers.current.onLink(url);
          return;
        }
      }
    };
    window.addEventListener('message', onMessage);
    return () => window.removeEventListener('message', onMessage);
  }, [html, remote]);

  return (
    <div className="mail-frame">
      <iframe
        ref={ref}
        title={t('mail.read.frameTitle')}
        sandbox="allow-scripts"
        referrerPolicy="no-referrer"
        src={remote ? 'zqvframe://localhost/mail-remote' : 'zqvframe://localhost/mail'}
        style={{ height }}
        data-testid="mail-frame"
      />
      <p className="mail-link-target muted" aria-live="polite">
        {hover === null ? '\u00a0' : t('mail.read.linkTarget', { url: hover })}
      </p>
    </div>
  );
}
