import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { ProblemView } from '../components/ProblemView';
import { useAction } from '../components/useAction';
import { chatsThatAsk, useChatLinks } from '../chats/links';
import { useI18n } from '../i18n/I18nProvider';
import type { RuntimeClient } from '../runtime/client';
import { ownPermissions, permissionsOf } from './engine';
import { PERMISSION_SWITCHES, type ChatPermissions } from './permissions';
import type { ChatSession } from './session';

/**
 * In a conversation's header: what the agent may do in this conversation.
 * A change is saved first and then holds from the conversation's next turn;
 * "Use the defaults" gives it back to Settings' choices for new conversations.
 * A new conversation's choice holds from its first message and is saved once
 * the conversation exists.
 */
export function PermissionsPicker({
  runtime,
  session,
  threadId,
}: {
  runtime: RuntimeClient;
  session: ChatSession;
  threadId: string | null;
}) {
  const { t } = useI18n();
  const state = useSyncExternalStore(session.subscribe, session.getSnapshot);
  const action = useAction();
  const ref = useRef<HTMLDetailsElement>(null);
  const [open, setOpen] = useState(false);
  // Open, the panel closes as a menu does: on a click elsewhere, or Escape.
  useEffect(() => {
    if (!open) return;
    const close = () => ref.current && (ref.current.open = false);
    const onPointer = (e: MouseEvent) => !ref.current?.contains(e.target as Node) && close();
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && close();
    document.addEventListener('mousedown', onPointer);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onPointer);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);
  const own = ownPermissions(state, threadId);
  const current = permissionsOf(state, threadId);
  const asking = chatsThatAsk(useChatLinks(), threadId, current);
  const save = (permissions: ChatPermissions | null) =>
    void action.run(async () => {
      if (threadId !== null) await runtime.call('setChatPermissions', { threadId, permissions });
      session.dispatch({ type: 'permissions', threadId, permissions });
    });
  return (
    <details className="chat-permissions" ref={ref} onToggle={(e) => setOpen(e.currentTarget.open)}>
      <summary className="button button-quiet">
        {t('chat.permissions.title')}
        <span className="muted"> · {own ? t('chat.permissions.own') : t('chat.permissions.defaults')}</span>
      </summary>
      <div className="chat-permissions-panel" role="group" aria-label={t('chat.permissions.title')}>
        <p className="muted">{t('chat.permissions.lead')}</p>
        {PERMISSION_SWITCHES.map((name) => (
          <label key={name} className="checkbox chat-permission">
            <input
              type="checkbox"
              checked={current[name]}
              disabled={action.busy || (name === 'askTools' && !current.tools)}
              onChange={(e) => save({ ...current, [name]: e.target.checked })}
            />
            <span>
              {t(`chat.permissions.${name}`)}
              <span className="muted chat-permission-hint">{t(`chat.permissions.${name}Hint`)}</span>
            </span>
          </label>
        ))}
        {asking && (
          <p className="muted chat-permissions-chat">{t('chat.permissions.heldByChat', { channels: asking })}</p>
        )}
        <div className="chat-permissions-actions">
          <button type="button" className="button" disabled={action.busy || !own} onClick={() => save(null)}>
            {t('chat.permissions.useDefaults')}
          </button>
        </div>
        <ProblemView error={action.error} />
      </div>
    </details>
  );
}
