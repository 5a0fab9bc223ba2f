import { useState } from 'react';
import { ProblemView } from '../components/ProblemView';
import { useAction } from '../components/useAction';
import { AGENT_CONTEXT_TOKENS, tooSmallForAgent } from './agentContext';
import { useI18n } from '../i18n/I18nProvider';
import { formatBytes } from '../units';
import type { RuntimeCall, RuntimeClient } from './client';
import { DownloadBar } from './DownloadBar';
import { DetailedFitBadge, PlainFitBadge } from './FitBadge';
import { acceptedLicenses, acceptLicense } from './licenses';
import { modelCardView, type CardContext } from './modelCard';
import type { ModelRow } from './records';
import { isWebAddress } from '../links';

interface Props {
  row: ModelRow;
  context: CardContext;
  runtime: RuntimeClient;
  /** The first-run screen asks for no licence acceptance of its own. */
  firstRun?: boolean;
}

function LicenseNotice({ row, onAccept, onBack }: { row: ModelRow; onAccept(): void; onBack(): void }) {
  const { t } = useI18n();
  const text =
    row.custom === null
      ? t('model.private.license')
      : row.license
        ? t('model.license', { license: row.license })
        : t('model.licenseUnknown');
  return (
    <div className="license-notice" role="group" aria-label={t('model.licenseTitle')}>
      <p>{text}</p>
      {/* A licence address of a hub model comes from outside: only a web page is linked. */}
      {isWebAddress(row.licenseUrl) && (
        <a href={row.licenseUrl} target="_blank" rel="noreferrer">
          {t('model.licenseLink')}
        </a>
      )}
      <button type="button" onClick={onAccept}>
        {t('model.accept')}
      </button>
      <button type="button" onClick={onBack}>
        {t('model.back')}
      </button>
    </div>
  );
}

/** One local model: what it is, whether it fits, its download, and what can be done with it. */
export function ModelCard({ row, context, runtime, firstRun = false }: Props) {
  const { lang, t } = useI18n();
  const action = useAction();
  const [askLicense, setAskLicense] = useState(false);
  const view = modelCardView(row, context);
  const call = (...args: RuntimeCall) => void action.run(() => runtime.call(...args));

  const size = formatBytes(view.totalBytes, lang);
  const name = view.catalogue ? t('model.private.name') : row.displayName;
  const meta = view.catalogue
    ? t('model.private.summary')
    : row.custom === 'file'
      ? (row.path ?? '')
      : row.custom === 'hub'
        ? t('model.metaHub', { quant: row.quant || 'GGUF', size, repo: row.source.repo })
        : t('model.meta', { quant: row.quant, size, license: row.license });

  const download = () => {
    if (firstRun || acceptedLicenses().includes(row.id)) call('download', { modelId: row.id, component: 'model' });
    else setAskLicense(true);
  };
  const accept = () => {
    acceptLicense(row.id);
    setAskLicense(false);
    call('download', { modelId: row.id, component: 'model' });
  };
  const cancel = () => call('cancelDownload', { discard: true, modelId: row.id });

  return (
    <article className="model-card" aria-label={name}>
      <header className="model-card-head">
        <h3>{name}</h3>
        {view.badge && <span className="badge badge-good">{t(`model.${view.badge}`)}</span>}
        {view.catalogue ? (
          <PlainFitBadge fit={row.fit} />
        ) : row.custom !== null && row.fit === null && !row.installed ? (
          <span className="badge">{t('fit.afterDownload')}</span>
        ) : (
          <DetailedFitBadge fit={row.fit} />
        )}
      </header>
      <p className="muted">{meta}</p>

      {view.progress && (
        <div className="model-download">
          <DownloadBar progress={view.progress} label={name} />
          <button type="button" disabled={action.busy} onClick={() => call('cancelDownload', { discard: false })}>
            {t('model.pause')}
          </button>
          <button type="button" disabled={action.busy} onClick={cancel}>
            {t('model.cancel')}
          </button>
        </div>
      )}
      {view.ready && (
        <p className="notice-info model-ready" role="status">
          {t('model.ready', { name })}
        </p>
      )}
      {view.failed && (
        // A download that failed with no reason given still says that it failed.
        <ProblemView error={view.failed.error ?? ''} framing={(message) => t('model.failed', { message })} />
      )}

      {askLicense ? (
        <LicenseNotice row={row} onAccept={accept} onBack={() => setAskLicense(false)} />
      ) : (
        view.offerDownload && (
          <div className="model-actions">
            <button
              type="button"
              disabled={action.busy || view.anyDownloadRunning}
              title={view.anyDownloadRunning ? t('model.busy') : undefined}
              onClick={download}
            >
              {view.offerDownload.resumeBytes > 0
                ? t('model.resume', { done: formatBytes(view.offerDownload.resumeBytes, lang), total: size })
                : t('model.download', { size })}
            </button>
            {view.offerDownload.resumeBytes > 0 && (
              <button type="button" disabled={action.busy} onClick={cancel}>
                {t('model.cancel')}
              </button>
            )}
          </div>
        )
      )}

      {view.discardOnly > 0 && (
        <div className="model-actions">
          <button type="button" disabled={action.busy} onClick={cancel}>
            {t('model.discard', { done: formatBytes(view.discardOnly, lang) })}
          </button>
        </div>
      )}

      {/* A context assumed until the file is read says nothing of the model. */}
      {row.contextKnown && tooSmallForAgent(row.maxContext) && (
        <p className="notice-info model-context">
          {t('model.contextTooSmall', {
            size: row.maxContext.toLocaleString(lang),
            need: AGENT_CONTEXT_TOKENS.toLocaleString(lang),
          })}
        </p>
      )}

      {(view.canUse || view.bundled || view.remove) && (
        <div className="model-actions">
          {view.canUse && (
            <button
              type="button"
              disabled={action.busy}
              onClick={() => call('setSource', { source: { kind: 'local', model: row.id } })}
            >
              {t('model.use')}
            </button>
          )}
          {view.bundled && <span className="muted">{t('model.bundled')}</span>}
          {view.remove && (
            <button
              type="button"
              disabled={action.busy}
              onClick={() =>
                view.remove?.method === 'deleteModel'
                  ? call('deleteModel', { modelId: row.id })
                  : call('removeModel', { modelId: row.id })
              }
            >
              {t(view.remove.label)}
            </button>
          )}
        </div>
      )}

      {view.vision && (
        <div className="model-vision">
          {view.vision.installed ? (
            <p className="muted">{t('model.vision.installed')}</p>
          ) : view.vision.progress ? (
            <DownloadBar progress={view.vision.progress} label={t('model.vision.title')} />
          ) : (
            <>
              <h4>{t('model.vision.title')}</h4>
              <p className="muted">{t('model.vision.body')}</p>
              <button
                type="button"
                disabled={action.busy || view.anyDownloadRunning}
                title={view.anyDownloadRunning ? t('model.busy') : undefined}
                onClick={() => call('download', { modelId: row.id, component: 'vision' })}
              >
                {t('model.vision.download')}
              </button>
            </>
          )}
        </div>
      )}
      <ProblemView error={action.error} />
    </article>
  );
}
