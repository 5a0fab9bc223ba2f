import { useEffect, useId, useState, type ReactNode } from 'react';
import {
  acknowledgeUpdate,
  cancelUpdate,
  checkForUpdate,
  discardUpdate,
  downloadUpdate,
  getAppPrefs,
  installUpdate,
  revealPath,
  setAppPrefs,
} from '../commands';
import { Facts } from '../components/Facts';
import { TechnicalDetails } from '../components/ProblemView';
import type { AppPrefs, Problem, UpdateStatus } from '../contract';
import { useI18n, type Translate } from '../i18n/I18nProvider';
import { problemSentence } from '../problem';
import { formatBytes, formatLocalTime } from '../units';
import { failureHeadline, refusalProblem, sameProblem } from './updateFailure';
import { useUpdateStatus } from './useUpdateStatus';

/** The phases whose card speaks of an install. */
const INSTALL_CARDS: ReadonlySet<UpdateStatus['phase']> = new Set(['ready', 'installing']);

const text = (failure: unknown) => (typeof failure === 'string' ? failure : String(failure));
const ignore = () => undefined;

/** The share of the rollout line: 100% without a rollout figure. */
export function rolloutShare(rollout: number | null): string {
  return rollout === null ? '100%' : `${Math.round(rollout * 100)}%`;
}

/**
 * The rollout line: how many installations are offered the version, and
 * whether this one is among them (its bucket, 0 to 99, below the share).
 */
function rolloutLine(rollout: number | null, bucket: number | null, t: Translate): string {
  const share = rolloutShare(rollout);
  if (bucket === null) return t('update.diag.rolloutShare', { share });
  const included = rollout === null || rollout >= 1 || (rollout > 0 && rollout * 100 > bucket);
  return t(included ? 'update.diag.rolloutIncluded' : 'update.diag.rolloutLater', { share });
}

/** An install the person started that failed, and the version it was to install. */
interface InstallFailure {
  problem: Problem;
  version: string | null;
}

/** The failures of the checks and installs the person started, which the cards only name. */
interface Failures {
  checkError: Problem | null;
  installError: InstallFailure | null;
}

/** A failure's reason in the page's words, the updater's own behind the technical details. */
function Reason({ problem }: { problem: Problem }) {
  const { lang } = useI18n();
  return (
    <>
      {problemSentence(problem, lang)}
      <TechnicalDetails detail={problem.detail} />
    </>
  );
}

const reason = (problem: Problem | null | false) => problem && <Reason problem={problem} />;

function Details({ status, failures }: { status: UpdateStatus; failures: Failures }) {
  const { lang, t } = useI18n();
  const { details } = status;
  const rows: Array<[string, ReactNode]> = [
    [t('update.diag.feed'), details.feed ?? t('update.diag.noFeed')],
    [
      t('update.diag.lastChecked'),
      details.lastChecked ? formatLocalTime(details.lastChecked, lang) : t('update.diag.never'),
    ],
    [t('update.diag.lastError'), reason(details.lastError)],
    // A refused check usually is the feed check's own error, already listed.
    [t('update.diag.checkError'), reason(!sameProblem(failures.checkError, details.lastError) && failures.checkError)],
    [t('update.diag.downloadError'), reason(status.phase === 'available' && status.error)],
    [t('update.diag.installError'), reason(failures.installError?.problem ?? null)],
    [t('update.diag.state'), t(`update.diag.phase.${status.phase}`)],
    [t('update.diag.version'), status.version],
    [t('update.diag.size'), status.size ? formatBytes(status.size, lang) : null],
    [t('update.diag.checksum'), details.sha256],
    [
      t('update.diag.rollout'),
      details.rollout !== null || details.bucket !== null ? rolloutLine(details.rollout, details.bucket, t) : null,
    ],
    [t('update.diag.folder'), details.cacheDir],
  ];
  return (
    <details className="update-details">
      <summary>{t('update.diag.title')}</summary>
      <Facts rows={rows} />
      <div className="actions">
        <button
          type="button"
          className="button"
          disabled={status.phase === 'idle'}
          onClick={() => discardUpdate().then(ignore, ignore)}
        >
          {t('update.diag.discard')}
        </button>
        <button type="button" className="button" onClick={() => revealPath(details.cacheDir).then(ignore, ignore)}>
          {t('update.diag.reveal')}
        </button>
      </div>
    </details>
  );
}

interface InstallProps {
  asking: boolean;
  /** Said on the card of the version it failed to install. */
  installError: Problem | null;
  onInstall: () => void;
  onWait: () => void;
}

function PhaseCard({ status, install }: { status: UpdateStatus; install: InstallProps }) {
  const { lang, t } = useI18n();
  const version = status.version ?? '';
  switch (status.phase) {
    case 'available':
      return (
        <div className="update-card">
          <p>{t('update.found', { version })}</p>
          {status.notes && <p className="muted">{status.notes}</p>}
          {status.error && <p role="alert">{t(failureHeadline('download', status.error))}</p>}
          <button type="button" className="button primary" onClick={() => downloadUpdate().then(ignore, ignore)}>
            {status.error ? t('update.retry') : t('update.download')}
          </button>
        </div>
      );
    case 'downloading': {
      const progress = status.progress ?? { done: 0, total: 0, verifying: false };
      const known = progress.total > 0;
      return (
        <div className="update-card">
          <p>{progress.verifying ? t('update.verifying') : t('update.downloading', { version })}</p>
          <progress value={known ? progress.done : undefined} max={known ? progress.total : undefined} />
          {known && !progress.verifying && (
            <p className="muted">
              {t('update.progress', { done: formatBytes(progress.done, lang), total: formatBytes(progress.total, lang) })}
            </p>
          )}
          {!progress.verifying && (
            <button type="button" className="button" onClick={() => cancelUpdate().then(ignore, ignore)}>
              {t('update.cancel')}
            </button>
          )}
        </div>
      );
    }
    case 'ready':
      return (
        <div className="update-card">
          <p>{t('update.readyTitle', { version })}</p>
          {status.mandatory && <p>{t('update.mandatory')}</p>}
          {status.notes && <p className="muted">{status.notes}</p>}
          {install.asking && <p role="alert">{t('update.busy')}</p>}
          {install.installError && <p role="alert">{t(failureHeadline('install', install.installError))}</p>}
          <button type="button" className="button primary" onClick={install.onInstall}>
            {install.asking ? t('update.busyYes') : t('update.install')}
          </button>
          {install.asking && (
            <button type="button" className="button" onClick={install.onWait}>
              {t('update.busyNo')}
            </button>
          )}
        </div>
      );
    case 'installing':
      return (
        <div className="update-card">
          <p>{t('update.installing')}</p>
        </div>
      );
    default:
      return null;
  }
}

/** The Updates part of the About section. `turnBusy` says whether the agent is working on something. */
export function UpdatesSection({ turnBusy = () => false }: { turnBusy?: () => boolean } = {}) {
  const { t } = useI18n();
  const autoId = useId();
  const [status, setStatus] = useUpdateStatus();
  const [checkError, setCheckError] = useState<Problem | null>(null);
  const [upToDate, setUpToDate] = useState(false);
  const [prefs, setPrefs] = useState<AppPrefs | null>(null);
  const [prefsError, setPrefsError] = useState<string | null>(null);
  const [installError, setInstallError] = useState<InstallFailure | null>(null);
  const [asking, setAsking] = useState(false);

  useEffect(() => {
    let live = true;
    getAppPrefs().then(
      (value) => live && setPrefs(value),
      (failure) => live && setPrefsError(text(failure)),
    );
    return () => {
      live = false;
    };
  }, []);

  if (!status) return null;
  const busy = status.checking || !status.configured || status.phase === 'downloading' || status.phase === 'installing';

  const check = () => {
    setCheckError(null);
    setInstallError(null);
    setUpToDate(false);
    checkForUpdate().then(
      (next) => {
        setStatus(next);
        setUpToDate(next.configured && next.phase === 'idle' && !next.checking);
      },
      (failure) => setCheckError(refusalProblem('check', failure)),
    );
  };
  // While the agent works, the first press only asks; installing stops it.
  const install = () => {
    if (turnBusy() && !asking) {
      setAsking(true);
      return;
    }
    setAsking(false);
    setInstallError(null);
    const { version } = status;
    installUpdate().then(ignore, (failure) => setInstallError({ problem: refusalProblem('install', failure), version }));
  };
  const toggleAuto = (on: boolean) => {
    if (!prefs) return;
    setPrefsError(null);
    setAppPrefs({ ...prefs, autoUpdate: on }).then(setPrefs, (failure) => setPrefsError(text(failure)));
  };

  return (
    <div className="updates">
      <h3>{t('update.title')}</h3>
      <div className="setting">
        <label className="check" htmlFor={autoId}>
          <input
            id={autoId}
            type="checkbox"
            checked={prefs?.autoUpdate ?? false}
            disabled={!prefs || !status.configured}
            onChange={(e) => toggleAuto(e.target.checked)}
          />
          <span>{t('update.auto')}</span>
        </label>
      </div>
      {status.outcome && (
        <div className="update-card">
          <p>
            {status.outcome.kind === 'updated'
              ? t('update.updated', { version: status.outcome.version })
              : t('update.didntFinish', { version: status.outcome.version })}
          </p>
          {status.outcome.kind === 'updated' && status.outcome.notes && <p className="muted">{status.outcome.notes}</p>}
          <button type="button" className="button" onClick={() => acknowledgeUpdate().then(setStatus, ignore)}>
            {t('update.ok')}
          </button>
        </div>
      )}
      <PhaseCard
        status={status}
        install={{
          asking,
          installError: installError?.version === status.version ? installError.problem : null,
          onInstall: install,
          onWait: () => setAsking(false),
        }}
      />
      <div className="actions">
        <button type="button" className="button" disabled={busy} onClick={check}>
          {status.checking ? t('update.checking') : t('update.check')}
        </button>
        {!status.configured && <span className="muted">{t('update.unavailable')}</span>}
        {status.configured && upToDate && !status.checking && <span className="muted">{t('update.upToDate')}</span>}
      </div>
      {checkError && <p role="alert">{t(failureHeadline('check', checkError))}</p>}
      {/* An install that took the ready version away (no longer offered, a newer one out) has no card left to say so. */}
      {installError && !INSTALL_CARDS.has(status.phase) && (
        <p role="alert">{t(failureHeadline('install', installError.problem))}</p>
      )}
      {prefsError && <p role="alert">{prefsError}</p>}
      <Details status={status} failures={{ checkError, installError }} />
    </div>
  );
}
