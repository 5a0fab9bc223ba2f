import { useSyncExternalStore } from 'react';
import { useI18n, type Translate } from '../i18n/I18nProvider';
import { problemSentence } from '../problem';
import type { ModelChoice, RuntimeStatus } from '../runtime/records';
import type { StatusState, StatusStore } from '../runtime/statusStore';

/** The default model when it is a remote one: it answers whatever the local server does. */
function remoteDefault(status: RuntimeStatus): ModelChoice | null {
  const choice = status.models?.find((m) => m.id === status.defaultModel);
  return choice && choice.kind !== 'local' ? choice : null;
}

function phaseText(state: StatusState, t: Translate, lang: string): string {
  const { status } = state;
  if (!status) return state.unreachable !== null ? t('runtime.unreachable', { message: state.unreachable }) : t('runtime.step.probing');
  const remote = remoteDefault(status);
  if (remote) return t('status.readyWith', { label: remote.name || remote.model || remote.slug });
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
        <span className={`status-dot status-${phase ?? (state.unreachable !== null ? 'error' : 'unknown')}`} aria-hidden="true" />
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
