import { useI18n } from '../i18n/I18nProvider';
import { textLine } from '../shownText';
import type { ChatState, ThreadSummary } from './engine';

/** A conversation's name, else a line of its first message: the whole message is the conversation's own. */
export const threadTitle = (thread: ThreadSummary | undefined, untitled: string) =>
  textLine(thread?.name || '') || textLine(thread?.preview || '') || untitled;

interface ListProps {
  state: ChatState;
  onNew(): void;
  onOpen(threadId: string): void;
}

/** The conversations, newest first, with a mark on those working or waiting for an answer. */
export function ConversationList({ state, onNew, onOpen }: ListProps) {
  const { t } = useI18n();
  const waiting = new Set(state.approvals.map((a) => a.threadId));
  return (
    <nav className="chat-list" aria-label={t('chat.list.label')}>
      <button
        type="button"
        className="button button-primary chat-new"
        aria-current={state.active === null ? 'page' : undefined}
        onClick={onNew}
      >
        {t('chat.list.new')}
      </button>
      {/* Without an agent nothing is on its way: the banner says why. */}
      {!state.threadsLoaded && state.threads.length === 0 && state.link.kind !== 'unavailable' && (
        <p className="muted chat-list-note">{t('chat.list.loading')}</p>
      )}
      {state.threadsLoaded && state.threads.length === 0 && (
        <p className="muted chat-list-note">{t('chat.list.empty')}</p>
      )}
      <ul className="chat-threads">
        {state.threads.map((thread) => {
          const running = state.conversations[thread.id]?.running ?? false;
          const title = threadTitle(thread, t('chat.untitled'));
          return (
            <li key={thread.id}>
              <button
                type="button"
                className="chat-thread"
                aria-current={state.active === thread.id ? 'page' : undefined}
                title={title}
                onClick={() => onOpen(thread.id)}
              >
                <span className="chat-thread-title">{title}</span>
                {waiting.has(thread.id) ? (
                  <span className="badge badge-attention">{t('chat.list.needsYou')}</span>
                ) : (
                  running && <span className="badge badge-running">{t('chat.list.working')}</span>
                )}
              </button>
            </li>
          );
        })}
      </ul>
    </nav>
  );
}
