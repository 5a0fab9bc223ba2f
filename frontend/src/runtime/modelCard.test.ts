import { describe, expect, it } from 'vitest';
import { catalogRow, slotsInfo } from './fakeRuntime';
import { modelCardView, type CardContext } from './modelCard';
import type { DownloadStatus } from './records';

const running = (change: Partial<DownloadStatus> = {}): DownloadStatus => ({
  modelId: 'qwen3-8b',
  component: 'model',
  file: 'qwen3-8b.gguf',
  state: 'running',
  progress: { done: 1_000_000_000, total: 5_000_000_000, phase: 'downloading', rate: 50_000_000 },
  error: null,
  ...change,
});
const idle: CardContext = { download: null, source: { kind: 'none' } };
const notInstalled = catalogRow({ installed: false, visionInstalled: false });

describe('model card', () => {
  it('counts a catalogue model’s projector into its size and progress', () => {
    const view = modelCardView(notInstalled, { ...idle, download: running() });
    expect(view.totalBytes).toBe(5_600_000_000);
    expect(view.progress).toMatchObject({ done: 1_600_000_000, total: 5_600_000_000, rate: 50_000_000 });
    expect(view.offerDownload).toBeNull();
  });

  it('shows the projector’s download on the model’s bar until the model is here, then on the image reader line', () => {
    const vision = running({
      component: 'vision',
      progress: { done: 100, total: 600_000_000, phase: 'downloading', rate: 0 },
    });
    expect(modelCardView(notInstalled, { ...idle, download: vision }).progress).toMatchObject({
      done: 100,
      total: 5_600_000_000,
    });
    const installed = modelCardView(catalogRow({ visionInstalled: false }), { ...idle, download: vision });
    expect(installed.progress).toBeNull();
    expect(installed.vision).toEqual({
      installed: false,
      progress: expect.objectContaining({ done: 100, total: 600_000_000 }),
    });
  });

  it('resumes from the kept bytes, plus the projector when it is already here', () => {
    expect(modelCardView(catalogRow({ installed: false, resumableBytes: 7 }), idle).offerDownload).toEqual({
      resumeBytes: 600_000_007,
    });
    expect(modelCardView({ ...notInstalled, resumableBytes: 7 }, idle).offerDownload).toEqual({ resumeBytes: 7 });
    expect(modelCardView(notInstalled, idle).offerDownload).toEqual({ resumeBytes: 0 });
  });

  it('offers no download of a model this computer hasn’t the memory for, only to throw away a part already here', () => {
    const tooBig = (resumableBytes: number) =>
      modelCardView(
        {
          ...notInstalled,
          resumableBytes,
          fit: slotsInfo({ verdict: { kind: 'needsMoreRam', needMib: 40000, haveMib: 16384 } }),
        },
        idle,
      );
    expect(tooBig(0)).toMatchObject({ offerDownload: null, discardOnly: 0 });
    expect(tooBig(7)).toMatchObject({ offerDownload: null, discardOnly: 7 });
    const wontFit = { kind: 'wontFit', needGpuMib: 9000, haveGpuMib: 8000 } as const;
    expect(modelCardView({ ...notInstalled, fit: slotsInfo({ verdict: wontFit }) }, idle).offerDownload).toBeNull();
    expect(modelCardView({ ...notInstalled, fit: null }, idle).offerDownload).toEqual({ resumeBytes: 0 }); // unknown: offered
  });

  it.each([
    ['in use', catalogRow(), { kind: 'local', model: 'qwen3-8b' }, 'inUse', false, 'model.delete'],
    ['a downloaded catalogue model', catalogRow(), { kind: 'none' }, 'installed', true, 'model.delete'],
    [
      'a file of one’s own',
      catalogRow({ custom: 'file', path: '/m/x.gguf', vision: null }),
      { kind: 'none' },
      'onDisk',
      true,
      'model.forget',
    ],
    [
      'a hub model not yet downloaded',
      catalogRow({ custom: 'hub', installed: false, vision: null }),
      { kind: 'none' },
      null,
      false,
      'model.remove',
    ],
  ] as const)('%s', (_name, row, source, badge, canUse, remove) => {
    const view = modelCardView(row, { download: null, source });
    expect(view.badge).toBe(badge);
    expect(view.canUse).toBe(canUse);
    expect(view.remove?.label).toBe(remove);
  });

  it('shows a model whose start failed as not in use, so that it can be tried again', () => {
    const source = { kind: 'local', model: catalogRow().id } as const;
    expect(modelCardView(catalogRow(), { download: null, source })).toMatchObject({ badge: 'inUse', canUse: false });
    expect(modelCardView(catalogRow(), { download: null, source, serverFailed: true })).toMatchObject({
      badge: 'installed',
      canUse: true,
    });
  });

  it('offers neither use nor removal for a bundled model, and nothing while its download runs', () => {
    expect(modelCardView(catalogRow({ bundled: true }), idle)).toMatchObject({
      bundled: true,
      remove: null,
      canUse: true,
    });
    const busy = modelCardView(catalogRow(), { ...idle, download: running({ component: 'vision' }) });
    expect(busy).toMatchObject({ canUse: false, remove: null, bundled: false });
  });

  it('says a finished download is ready when something else answers conversations, and nothing once it is in use', () => {
    const done = running({ state: 'done' });
    expect(modelCardView(catalogRow(), { ...idle, download: done }).ready).toBe(true);
    const source = { kind: 'local', model: 'qwen3-8b' } as const;
    expect(modelCardView(catalogRow(), { download: done, source }).ready).toBe(false);
    expect(modelCardView(catalogRow(), { download: done, source, serverFailed: true }).ready).toBe(false);
    expect(modelCardView(catalogRow(), { ...idle, download: { ...done, component: 'vision' } }).ready).toBe(false);
    expect(modelCardView(catalogRow(), { ...idle, download: { ...done, modelId: 'other' } }).ready).toBe(false);
    expect(modelCardView(catalogRow(), { ...idle, download: running() }).ready).toBe(false);
  });

  it('reports a failed download of this model only', () => {
    const failed = running({ state: 'failed', error: { code: 'network' } });
    expect(modelCardView(notInstalled, { ...idle, download: failed }).failed).toBe(failed);
    expect(modelCardView(notInstalled, { ...idle, download: { ...failed, modelId: 'other' } }).failed).toBeNull();
  });

  it('drops a failed download once what it was for is on disk', () => {
    const weights = running({ state: 'failed', error: { code: 'network' } });
    const reader = { ...weights, component: 'vision' as const };
    const inUse = { ...idle, source: { kind: 'local' as const, model: notInstalled.id } };
    const cases: Array<[string, ReturnType<typeof catalogRow>, DownloadStatus, boolean]> = [
      ['the weights, downloaded since', catalogRow({ visionInstalled: false }), weights, false],
      ['the image reader, downloaded since', catalogRow({ visionInstalled: true }), reader, false],
      ['the image reader, still missing beside the weights', catalogRow({ visionInstalled: false }), reader, true],
    ];
    for (const [what, row, download, shown] of cases) {
      const view = modelCardView(row, { ...inUse, download });
      expect(view.badge, what).toBe('inUse');
      expect(view.failed !== null, what).toBe(shown);
    }
  });
});
