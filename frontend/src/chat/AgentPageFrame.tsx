import { useRef } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import { useFrameHost } from '../frames/useFrameHost';

const MIN_HEIGHT = 160;

/**
 * A page the agent made, in the html "zqvframe" frame: a sandboxed frame of
 * its own origin, under the scheme's strict policy, so the page's scripts run
 * but reach neither the app nor the network. It sends no links, so it is
 * given no token; give each page its own `key`.
 */
export function AgentPageFrame({ html, title, onEscape }: { html: string; title: string; onEscape(): void }) {
  const { t } = useI18n();
  const ref = useRef<HTMLIFrameElement>(null);
  const height = useFrameHost(ref, html, null, {
    minHeight: MIN_HEIGHT,
    handsToken: false,
    onReport: (report) => {
      if (report.kind === 'escape') onEscape();
    },
  });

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
