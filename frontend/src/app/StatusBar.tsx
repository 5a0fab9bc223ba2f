import { useSyncExternalStore } from 'react';
import { effectiveModel } from '../chat/engine';
import type { ChatSession } from '../chat/session';
import { useI18n, type Translate } from '../i18n/I18nProvider';
import { problemSentence } from '../problem';
import { textLine } from '../shownText';
import { remoteDefault, remoteName } from '../runtime/defaultModel';
import type { ModelChoice, RuntimeStatus } from '../runtime/records';
import { readingOf, readingPercent, type StatusState, type StatusStore } from '../runtime/statusStore';

const NO_SESSION = () => () => undefined;
const NONE: readonly string[] = [];

/**
 * The remote model the open conversation uses (or, without a conversation
 * to ask, the remote default); null when the local model answers it.
 */
function remoteInUse(status: RuntimeStatus, conversationModel: string | null): ModelChoice | null {
  if (conversationModel === null) return remoteDefault(status);
  const choice = status.models?.find((m) => m.id === conversationModel);
  return choice && choice.kind !== 'local' ? choice : null;
}

/** Whether the server of the remote model in use answered: nothing is known of one no turn has reached yet. */
type RemoteState = 'down' | 'reached' | 'untried';

function phaseText(
  state: StatusState,
  remote: ModelChoice | null,
  remoteState: RemoteState,
  t: Translate,
  lang: string,
): string {
  const { status } = state;
  if (!status)
    return state.unreachable !== null
      ? t('runtime.unreachable', { message: state.unreachable })
      : t('runtime.step.probing');
  if (remote && remoteState === 'down')
    return t('status.serverUnreachable', { address: remote.origin ?? remoteName(remote) });
  if (remote) return t(remoteState === 'reached' ? 'status.readyWith' : 'status.using', { label: remoteName(remote) });
  const phase = status.phase;
  switch (phase.kind) {
    case 'notConfigured':
      return t('status.notConfigured');
    case 'stopped':
      return t('runtime.stoppedTitle');
    case 'starting':
      return t(`runtime.step.${phase.step}`);
    case 'ready':
      return status.active?.label ? t('status.readyWith', { label: status.active.label }) : t('status.ready');
    case 'error':
      return `${t('runtime.errorTitle')}: ${problemSentence(phase.problem, lang)}`;
    default:
      return '';
  }
}

/**
 * The state of the model the open conversation uses, in one line, with a
 * running download, the request the model on this computer is reading (the
 * open conversation's first) and the queue beside it.
 */
export function StatusBar({ store, session }: { store: StatusStore; session?: ChatSession }) {
  const { lang, t } = useI18n();
  const state = useSyncExternalStore(store.subscribe, store.getSnapshot);
  const conversationModel = useSyncExternalStore(session?.subscribe ?? NO_SESSION, () =>
    session ? (effectiveModel(session.getSnapshot())?.id ?? null) : null,
  );
  const openThread = useSyncExternalStore(session?.subscribe ?? NO_SESSION, () =>
    session ? session.getSnapshot().active : null,
  );
  const reading = readingOf(state, openThread) ?? state.reading[0] ?? null;
  const readPercent = reading ? readingPercent(reading) : 0;
  const unreachable = useSyncExternalStore(session?.subscribe ?? NO_SESSION, () =>
    session ? session.getSnapshot().unreachable : NONE,
  );
  const reached = useSyncExternalStore(session?.subscribe ?? NO_SESSION, () =>
    session ? session.getSnapshot().reached : NONE,
  );
  const remote = state.status ? remoteInUse(state.status, conversationModel) : null;
  // How the last turn of the remote model went, if one ran.
  const remoteState: RemoteState =
    remote && unreachable.includes(remote.id) ? 'down' : remote && reached.includes(remote.id) ? 'reached' : 'untried';
  const download = state.download?.state === 'running' ? state.download : null;
  const percent =
    download && download.progress.total > 0 ? Math.floor((download.progress.done * 100) / download.progress.total) : 0;
  const phase = remote ? { down: 'error', reached: 'ready', untried: 'unknown' }[remoteState] : state.status?.phase.kind;

  return (
    <footer className="status-bar" aria-label={t('status.label')}>
      <p className="status-line" role="status" aria-live="polite">
        <span
          className={`status-dot status-${phase ?? (state.unreachable !== null ? 'error' : 'unknown')}`}
          aria-hidden="true"
        />
        {phaseText(state, remote, remoteState, t, lang)}
      </p>
      {download && (
        <p className="status-download">
          <span>
            {download.progress.phase === 'verifying'
              ? t('tray.verifying', { name: textLine(download.file) })
              : t('tray.downloading', { name: textLine(download.file), percent })}
          </span>
          <progress max={100} value={percent} aria-label={download.file} />
        </p>
      )}
      {reading && (
        <p className="status-reading">
          <span>{t('status.reading', { percent: readPercent })}</span>
          <progress max={100} value={readPercent} aria-label={t('status.reading', { percent: readPercent })} />
        </p>
      )}
      {state.queue.length > 0 && <p className="status-queue">{t('status.queued', { count: state.queue.length })}</p>}
    </footer>
  );
}
