import { useSyncExternalStore } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import { problemSentence } from '../problem';
import type { ChatSession } from './session';
import { RESTARTED_FOR_SETTINGS, type LinkState, type ModelOption } from './engine';

const restarted = (link: LinkState) =>
  link.kind === 'exited' && link.code === null && link.stderrTail === RESTARTED_FOR_SETTINGS;

/** What keeps the model of the conversation from answering, in the words the status bar uses; null when it can. */
function modelHold(model: ModelOption | null): string | null {
  switch (model?.state) {
    case 'error':
      return 'runtime.errorTitle';
    case 'stopped':
      return 'runtime.stoppedTitle';
    case 'starting':
      return 'runtime.startingTitle';
    case 'notSetUp':
      return 'status.notConfigured';
    default:
      return null;
  }
}

/**
 * The agent's state in a few words. A running agent is ready only when the
 * model its conversation uses can answer; otherwise the model's state shows.
 */
export function AgentStatus({ link, model = null }: { link: LinkState; model?: ModelOption | null }) {
  const { t } = useI18n();
  const hold = link.kind === 'running' ? modelHold(model) : null;
  const tone =
    link.kind === 'running'
      ? hold === null
        ? 'ready'
        : model?.state === 'error'
          ? 'error'
          : 'starting'
      : link.kind === 'exited' && !restarted(link)
        ? 'error'
        : link.kind === 'unavailable'
          ? 'error'
          : 'starting';
  const words =
    link.kind === 'running'
      ? t(hold ?? 'chat.agent.running')
      : link.kind === 'exited'
        ? restarted(link)
          ? t('chat.agent.restartedShort')
          : t('chat.agent.exited')
        : link.kind === 'unavailable'
          ? t('chat.agent.unavailable')
          : t('chat.agent.starting');
  return (
    <p className="agent-status" data-testid="agent-status">
      <span className={`status-dot status-${tone}`} aria-hidden="true" />
      {words}
    </p>
  );
}

/**
 * A missing agent, said above every page: nothing the agent does can start,
 * and a first start shows the model set-up rather than the chat.
 */
export function AgentMissingBanner({ session }: { session: ChatSession }) {
  const { lang, t } = useI18n();
  const { link } = useSyncExternalStore(session.subscribe, session.getSnapshot);
  if (link.kind !== 'unavailable' || !link.problem) return null;
  return (
    <div className="problem app-banner" role="alert">
      <p className="problem-sentence">{problemSentence(link.problem, lang)}</p>
      <button type="button" className="button" onClick={session.reattach}>
        {t('chat.agent.retry')}
      </button>
    </div>
  );
}

/** Why the agent isn't running, with what it wrote on its way out. */
export function AgentBanner({ link, onRetry }: { link: LinkState; onRetry(): void }) {
  const { t } = useI18n();
  if (link.kind === 'unavailable') {
    // A missing agent has the banner above the pages.
    if (link.problem) return null;
    return (
      <div className="problem agent-banner" role="alert">
        <p className="problem-sentence">{t('chat.agent.unavailableBody', { message: link.message })}</p>
        <button type="button" className="button" onClick={onRetry}>
          {t('chat.agent.retry')}
        </button>
      </div>
    );
  }
  if (link.kind !== 'exited') return null;
  if (restarted(link)) {
    return (
      <p className="notice-info agent-banner" role="status">
        {t('chat.agent.restarted')}
      </p>
    );
  }
  return (
    <div className="problem agent-banner" role="alert">
      <p className="problem-sentence">
        {link.code === null ? t('chat.agent.stopped') : t('chat.agent.stoppedCode', { code: link.code })}{' '}
        {t('chat.agent.nextMessage')}
      </p>
      {link.stderrTail.trim() !== '' && (
        <details className="problem-details">
          <summary>{t('chat.agent.stderr')}</summary>
          <pre>{link.stderrTail}</pre>
        </details>
      )}
    </div>
  );
}
