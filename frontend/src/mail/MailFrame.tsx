import { useRef, useState } from 'react';
import { useFrameHost } from '../frames/useFrameHost';
import { useI18n } from '../i18n/I18nProvider';
import { openableLink, openExternal } from './logic';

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
  const [hover, setHover] = useState<string | null>(null);
  const height = useFrameHost(ref, html, remote, {
    minHeight: MIN_HEIGHT,
    handsToken: true,
    onReport: (report) => {
      switch (report.kind) {
        case 'escape':
          onEscape?.();
          return;
        case 'error':
          onFail(report.message);
          return;
        case 'hover':
          setHover(report.href);
          return;
        case 'link': {
          const url = openableLink(report.href);
          if (url) onLink(url);
          return;
        }
      }
    },
  });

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
