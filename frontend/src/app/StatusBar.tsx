import { useSyncExternalStore } from 'react';
import { useI18n, type Translate } from '../i18n/I18nProvider';
import { problemSentence } from '../problem';
import { remoteDefault, remoteName } from '../runtime/defaultModel';
import type { StatusState, StatusStore } from '../runtime/statusStore';

function phaseText(state: StatusState, t: Translate, lang: string): string {
  const { status } = state;
  if (!status)
    return state.unreachable !== null
      ? t('runtime.unreachable', { message: state.unreachable })
      : t('runtime.step.probing');
  const remote = remoteDefault(status);
  if (remote) return t('status.readyWith', { label: remoteName(remote) });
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

/** The runtime's state in one line, with a running download and the queue beside it. */
export function StatusBar({ store }: { store: StatusStore }) {
  const { lang, t } = useI18n();
  const state = useSyncExternalStore(store.subscribe, store.getSnapshot);
  const download = state.download?.state === 'running' ? state.download : null;
  const percent =
    download && download.progress.total > 0 ? Math.floor((download.progress.done * 100) / download.progress.total) : 0;
  const phase = state.status && remoteDefault(state.status) ? 'ready' : state.status?.phase.kind;

  return (
    <footer className="status-bar" aria-label={t('status.label')}>
      <p className="status-line" role="status" aria-live="polite">
        <span
          className={`status-dot status-${phase ?? (state.unreachable !== null ? 'error' : 'unknown')}`}
          aria-hidden="true"
        />
        {phaseText(state, t, lang)}
      </p>
      {download && (
        <p className="status-download">
          <span>
            {download.progress.phase === 'verifying'
              ? t('tray.verifying', { name: download.file })
              : t('tray.downloading', { name: download.file, percent })}
          </span>
          <progress max={100} value={percent} aria-label={download.file} />
        </p>
      )}
      {state.queue.length > 0 && <p className="status-queue">{t('status.queued', { count: state.queue.length })}</p>}
    </footer>
  );
}
