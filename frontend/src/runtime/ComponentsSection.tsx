import { useEffect, useState } from 'react';
import { ProblemView } from '../components/ProblemView';
import { useAction } from '../components/useAction';
import { useI18n } from '../i18n/I18nProvider';
import { formatBytes } from '../units';
import type { RuntimeClient } from './client';
import { DownloadBar } from './DownloadBar';
import type { ComponentRow, DownloadStatus } from './records';
import type { StatusStore } from './statusStore';
import { useStatus } from './useStatus';

/** The component list, asked again whenever a component's download changes state. */
function useComponents(runtime: RuntimeClient, download: DownloadStatus | null) {
  const [rows, setRows] = useState<ComponentRow[] | null>(null);
  const [asked, setAsked] = useState(0);
  const listing = useAction();
  const { run } = listing;
  const componentDownload = download && download.component !== 'model' && download.component !== 'vision';
  const key = componentDownload ? `${download.modelId}:${download.state}` : '';
  useEffect(() => {
    let current = true;
    void run(() => runtime.call('components')).then((answer) => current && answer && setRows(answer));
    return () => {
      current = false;
    };
  }, [runtime, key, asked, run]);
  return { rows, error: listing.error, reload: () => setAsked((n) => n + 1) };
}

function ComponentItem({
  row,
  download,
  runtime,
  onChanged,
}: {
  row: ComponentRow;
  download: DownloadStatus | null;
  runtime: RuntimeClient;
  onChanged(): void;
}) {
  const { lang, t } = useI18n();
  const action = useAction();
  const own = download?.modelId === row.id ? download : null;
  const running = own?.state === 'running';
  const anyRunning = download?.state === 'running';
  const size = row.files.reduce((sum, file) => sum + file.size, 0);
  const remove = async () => {
    await action.run(() => runtime.call('removeComponent', { id: row.id }));
    onChanged();
  };
  return (
    <li className="component" aria-label={row.label}>
      <span className="model-info">
        <span className="model-name">{row.label}</span>
        <span className="muted">{t(`components.kind.${row.kind}`)}</span>
        {row.bundled ? (
          <span className="badge">{t('components.bundled')}</span>
        ) : (
          row.installed && <span className="badge badge-good">{t('components.installed')}</span>
        )}
      </span>
      <span className="model-actions">
        {!row.installed && !row.bundled && !running && (
          <button
            type="button"
            disabled={anyRunning || action.busy}
            title={anyRunning ? t('model.busy') : undefined}
            onClick={() => void action.run(() => runtime.call('installComponent', { id: row.id }))}
          >
            {t('components.install', { size: formatBytes(size, lang) })}
          </button>
        )}
        {row.installed && !row.bundled && !running && (
          <button type="button" disabled={action.busy} onClick={() => void remove()}>
            {t('components.remove', { name: row.label })}
          </button>
        )}
      </span>
      {running && own && (
        <div className="component-progress">
          <p>{t('components.getting', { name: row.label })}</p>
          <DownloadBar
            progress={{ ...own.progress, rate: own.progress.rate ?? 0 }}
            label={t('components.getting', { name: row.label })}
          />
        </div>
      )}
      {own?.state === 'failed' && <ProblemView error={own.error} framing={(message) => t('model.failed', { message })} />}
      <ProblemView error={action.error} />
    </li>
  );
}

/**
 * The programs the models and add-ons run with: builds of llama.cpp for a
 * graphics card and language runtimes, each to install or remove.
 */
export function ComponentsSection({ runtime, store }: { runtime: RuntimeClient; store: StatusStore }) {
  const { t } = useI18n();
  const { download } = useStatus(store);
  const { rows, error, reload } = useComponents(runtime, download);
  return (
    <div className="components">
      <p className="muted">{t('components.intro')}</p>
      <ProblemView error={error} />
      {rows?.length === 0 && <p>{t('components.none')}</p>}
      {rows && rows.length > 0 && (
        <ul className="model-list">
          {rows.map((row) => (
            <ComponentItem key={row.id} row={row} download={download} runtime={runtime} onChanged={reload} />
          ))}
        </ul>
      )}
    </div>
  );
}
