import { useState } from 'react';
import { acknowledgeUpdate } from '../commands';
import { useI18n } from '../i18n/I18nProvider';
import { useUpdateStatus } from './useUpdateStatus';

/** The main window's update banner: a ready version, or how the last install ended. */
export function UpdateBanner({ onOpen }: { onOpen: () => void }) {
  const { t } = useI18n();
  const [status, setStatus] = useUpdateStatus();
  const [dismissed, setDismissed] = useState<string | null>(null);
  if (!status) return null;
  const ready = status.phase === 'ready' && status.version !== null && status.version !== dismissed;
  if (!ready && !status.outcome) return null;
  const message = ready
    ? t('update.ready', { version: status.version ?? '' })
    : status.outcome?.kind === 'updated'
      ? t('update.updated', { version: status.outcome.version })
      : t('update.didntFinish', { version: status.outcome?.version ?? '' });
  const close = () => {
    if (ready) setDismissed(status.version);
    else acknowledgeUpdate().then(setStatus, () => undefined);
  };
  return (
    <div className="update-banner" role="status">
      <span>{message}</span>
      <button type="button" className="link" onClick={onOpen}>
        {t('update.open')}
      </button>
      <button type="button" className="icon-button" aria-label={t('update.dismiss')} onClick={close}>
        ×
      </button>
    </div>
  );
}
