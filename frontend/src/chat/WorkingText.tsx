import { useSyncExternalStore } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import { EMPTY_STATUS, readingOf, readingPercent, type StatusStore } from '../runtime/statusStore';

const NO_STORE = () => () => undefined;

/**
 * What a working conversation waits for: the model on this computer reading
 * its request, with how far it has got (minutes on a processor, so a slow
 * model can be told from a hung one), or else just that it works.
 */
export function WorkingText({ store, threadId }: { store?: StatusStore; threadId: string | null }) {
  const { t, lang } = useI18n();
  const state = useSyncExternalStore(store?.subscribe ?? NO_STORE, () => store?.getSnapshot() ?? EMPTY_STATUS);
  const reading = readingOf(state, threadId);
  if (!reading) return <>{t('chat.working')}</>;
  const percent = readingPercent(reading);
  const label = t('chat.reading', {
    done: reading.done.toLocaleString(lang),
    total: reading.total.toLocaleString(lang),
    percent,
  });
  return (
    <>
      {label}
      <progress className="reading-progress" max={100} value={percent} aria-label={label} />
    </>
  );
}
