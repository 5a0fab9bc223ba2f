import { useSyncExternalStore } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import { EMPTY_STATUS, readingOf, readingPercent, type StatusStore } from '../runtime/statusStore';
import { serverPart } from './serverParts';

const NO_STORE = () => () => undefined;

/** Names in a list of the page's language ("a, b and c"). */
function listed(names: string[], lang: string): string {
  try {
    return new Intl.ListFormat(lang, { type: 'conjunction' }).format(names);
  } catch {
    return names.join(', ');
  }
}

/**
 * What a working conversation waits for: the tool servers its turn waits
 * to start (`servers`, by name), the model on this computer reading its
 * request, with how far it has got (minutes on a processor, so a slow model
 * can be told from a hung one), or else just that it works.
 */
export function WorkingText({
  store,
  threadId,
  servers = [],
}: {
  store?: StatusStore;
  threadId: string | null;
  servers?: readonly string[];
}) {
  const { t, lang } = useI18n();
  const state = useSyncExternalStore(store?.subscribe ?? NO_STORE, () => store?.getSnapshot() ?? EMPTY_STATUS);
  const reading = readingOf(state, threadId);
  if (servers.length > 0) {
    const parts = servers.map((server) => serverPart(server, t));
    return <span data-testid="tools-awaited">{t('chat.waitingFor', { part: listed(parts, lang) })}</span>;
  }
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
