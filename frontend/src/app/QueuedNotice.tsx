import { useSyncExternalStore } from 'react';
import type { ChatSession } from '../chat/session';
import { useI18n } from '../i18n/I18nProvider';
import type { StatusStore } from '../runtime/statusStore';
import { useStatus } from '../runtime/useStatus';

/** Says so while the open conversation waits for a free model slot. */
export function QueuedNotice({ session, store }: { session: ChatSession; store: StatusStore }) {
  const { t } = useI18n();
  const { queue } = useStatus(store);
  const active = useSyncExternalStore(session.subscribe, () => session.getSnapshot().active);
  if (active === null || !queue.includes(active)) return null;
  return (
    <p className="notice-info queued-notice" role="status">
      {t('thread.queued')}
    </p>
  );
}
