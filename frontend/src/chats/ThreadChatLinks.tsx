import { useCallback, useEffect } from 'react';
import { listen } from '../bridge';
import { ProblemView } from '../components/ProblemView';
import { useAction } from '../components/useAction';
import { useI18n } from '../i18n/I18nProvider';
import { LINKS_EVENT, type LinksCall, gatewayCall } from './client';
import { channelName, followedIn, showChatLinks, useChatLinks } from './links';
import '../styles/chats.css';

/** In a conversation's header: keep it on this computer, or continue it in a paired person's chat. */
export function ThreadChatLinks({ threadId }: { threadId: string | null }) {
  const { t, lang } = useI18n();
  const links = useChatLinks();
  const action = useAction();

  const load = useCallback(() => {
    gatewayCall(lang, 'links').then(showChatLinks, () => showChatLinks(null));
  }, [lang]);
  useEffect(load, [load]);
  useEffect(() => listen(LINKS_EVENT, load), [load]);

  if (threadId === null || links === null) return null;
  const isPrivate = links.private.includes(threadId);
  const run = (...call: LinksCall) => action.run(() => gatewayCall(lang, ...call).then(showChatLinks));
  const followed = followedIn(links, threadId);

  return (
    <div className="thread-chat-links">
      <label>
        <input
          type="checkbox"
          checked={isPrivate}
          onChange={(e) => run('setPrivate', { thread: threadId, private: e.target.checked })}
        />
        <span className="muted">{t('chats.thread.private')}</span>
      </label>
      {followed && <span className="muted">{t('chats.thread.bound', { channels: followed })}</span>}
      {!isPrivate && links.reachable.length > 0 && (
        <select
          className="select"
          aria-label={t('chats.thread.continue')}
          value=""
          onChange={(e) => {
            const owner = links.reachable[Number(e.target.value)];
            if (owner) void run('continueIn', { thread: threadId, channel: owner.channel, user: owner.user });
          }}
        >
          <option value="">{t('chats.thread.continue')}</option>
          {links.reachable.map((owner, index) => (
            <option key={`${owner.channel}:${owner.user}`} value={index}>
              {`${owner.display} (${channelName(owner.channel)})`}
            </option>
          ))}
        </select>
      )}
      <ProblemView error={action.error} />
    </div>
  );
}
