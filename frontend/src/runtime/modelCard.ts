// What one model card shows, worked out from the model's row, the current
// download and the settings; the card component only renders it.

import { plainFit } from './fit';
import type { DownloadStatus, ModelRow, Progress, Source } from './records';

export interface CardContext {
  /** The store's current or last download. */
  download: DownloadStatus | null;
  source: Source;
  /** The local server's last start failed: the chosen model isn't in use, and may be tried again. */
  serverFailed?: boolean;
}

export interface ShownProgress {
  done: number;
  total: number;
  phase: Progress['phase'];
  rate: number;
}

export type Badge = 'inUse' | 'onDisk' | 'installed' | null;
export type RemoveAction =
  { label: 'model.forget' | 'model.remove'; method: 'removeModel' } | { label: 'model.delete'; method: 'deleteModel' };

export interface CardView {
  catalogue: boolean;
  /** Weights plus, for a catalogue model, its vision projector. */
  totalBytes: number;
  badge: Badge;
  /** The bar of the model's own download (weights, or the projector before the weights are here). */
  progress: ShownProgress | null;
  failed: DownloadStatus | null;
  /**
   * The model's download finished and it isn't the source: something else
   * stays chosen (an outside model, another local one), so the card says it
   * is ready.
   */
  ready: boolean;
  /**
   * The download button: null when none is offered (also for a model this
   * computer hasn't the memory for); `resumeBytes` above 0 offers a resume.
   */
  offerDownload: { resumeBytes: number } | null;
  /** Bytes of an interrupted download that can only be thrown away: the model doesn't fit. */
  discardOnly: number;
  anyDownloadRunning: boolean;
  canUse: boolean;
  bundled: boolean;
  remove: RemoveAction | null;
  /** The image reader's line, for an installed model with a projector. */
  vision: { installed: boolean; progress: ShownProgress | null } | null;
}

const shown = (progress: Progress, done: number, total: number): ShownProgress => ({
  done,
  total,
  phase: progress.phase,
  rate: typeof progress.rate === 'number' && progress.rate > 0 ? progress.rate : 0,
});

/** A failed download, while what it was for isn't on disk: a later download or file may have brought it. */
function failedAndStillMissing(download: DownloadStatus | null, row: ModelRow): DownloadStatus | null {
  if (download?.state !== 'failed') return null;
  const missing = download.component === 'vision' ? !row.visionInstalled : !row.installed;
  return missing ? download : null;
}

export function modelCardView(row: ModelRow, context: CardContext): CardView {
  const catalogue = row.custom === null;
  const projectorBytes = catalogue && row.vision ? row.vision.size : 0;
  const totalBytes = row.source.size + projectorBytes;
  const download = context.download?.modelId === row.id ? context.download : null;
  const running = download?.state === 'running' ? download : null;
  const anyDownloadRunning = context.download?.state === 'running';

  let progress: ShownProgress | null = null;
  let visionProgress: ShownProgress | null = null;
  if (running?.component === 'model') {
    progress = catalogue
      ? shown(running.progress, running.progress.done + projectorBytes, totalBytes)
      : shown(running.progress, running.progress.done, running.progress.total);
  } else if (running?.component === 'vision') {
    if (row.installed) visionProgress = shown(running.progress, running.progress.done, running.progress.total);
    else progress = shown(running.progress, running.progress.done, catalogue ? totalBytes : running.progress.total);
  }

  const chosen = context.source.kind === 'local' && context.source.model === row.id;
  const inUse = chosen && !context.serverFailed;
  const badge: Badge = !row.installed ? null : inUse ? 'inUse' : row.custom === 'file' ? 'onDisk' : 'installed';
  const idle = running === null;
  const resumeBytes = row.resumableBytes > 0 ? row.resumableBytes + (row.visionInstalled ? projectorBytes : 0) : 0;
  const downloadable = !row.installed && row.custom !== 'file' && idle;
  const tooBig = row.fit !== null && plainFit(row.fit.verdict) === 'tooBig';

  return {
    catalogue,
    totalBytes,
    badge,
    progress,
    failed: failedAndStillMissing(download, row),
    ready: download?.state === 'done' && download.component === 'model' && row.installed && !chosen,
    offerDownload: downloadable && !tooBig ? { resumeBytes } : null,
    discardOnly: downloadable && tooBig ? resumeBytes : 0,
    anyDownloadRunning,
    canUse: idle && row.installed && !inUse,
    bundled: idle && (row.installed || row.custom !== null) && row.bundled,
    remove:
      !idle || !(row.installed || row.custom !== null) || row.bundled
        ? null
        : row.custom === 'file'
          ? { label: 'model.forget', method: 'removeModel' }
          : row.custom === 'hub'
            ? { label: 'model.remove', method: 'removeModel' }
            : { label: 'model.delete', method: 'deleteModel' },
    vision: row.installed && row.vision ? { installed: row.visionInstalled, progress: visionProgress } : null,
  };
}
