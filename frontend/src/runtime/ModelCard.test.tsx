import { screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { renderRuntime } from '../test/runtime';
import { catalogRow } from './fakeRuntime';
import { ModelCard } from './ModelCard';
import type { DownloadStatus, ModelRow } from './records';
import { useStatus } from './useStatus';

function Card({ row, ...props }: Parameters<Parameters<typeof renderRuntime>[0]>[0] & { row: ModelRow }) {
  const { download, status } = useStatus(props.store);
  return (
    <ModelCard
      row={row}
      context={{ download, source: status?.settings.source ?? { kind: 'none' } }}
      runtime={props.runtime}
    />
  );
}

const hubRow = catalogRow({
  id: 'hub1',
  custom: 'hub',
  displayName: 'Mistral Small',
  quant: '',
  license: '',
  installed: false,
  visionInstalled: false,
  vision: null,
  fit: null,
  source: { repo: 'acme/mistral', revision: 'r', file: 'm.gguf', size: 2_500_000_000, sha256: 'c'.repeat(64) },
});

const running = (change: Partial<DownloadStatus> = {}): DownloadStatus => ({
  modelId: 'hub1',
  component: 'model',
  file: 'm.gguf',
  state: 'running',
  progress: { done: 500_000_000, total: 2_500_000_000, phase: 'downloading', rate: 200_000 },
  error: null,
  ...change,
});

describe('model card', () => {
  it('offers no download beside “This computer needs more memory for it”, only to delete a part fetched before', async () => {
    const user = userEvent.setup();
    const verdict = { kind: 'needsMoreRam', needMib: 40000, haveMib: 16384 } as const;
    const big = catalogRow({ installed: false, visionInstalled: false, resumableBytes: 1_000_000_000 });
    const { runtimeCalls } = renderRuntime((props) => (
      <Card {...props} row={{ ...big, fit: { ...big.fit!, verdict } }} />
    ));
    expect(await screen.findByText('This computer needs more memory for it')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: /^Download|^Resume/ })).toBeNull();
    await user.click(screen.getByRole('button', { name: 'Delete the part downloaded (1 GB)' }));
    expect(runtimeCalls('cancelDownload')).toEqual([{ discard: true, modelId: 'qwen3-8b' }]);
  });

  it('says before it is used that a model whose context is small can’t serve the agent', async () => {
    const small = catalogRow({ id: 'tiny', custom: 'file', displayName: 'Tiny', maxContext: 4096, installed: true });
    renderRuntime((props) => <Card {...props} row={small} />);
    expect(await screen.findByText(/^Its context \(4,096 tokens\) is too small for the agent/)).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Use this model' })).toBeInTheDocument();
  });

  it('says nothing of the context of a hub model before its file is here to tell it', async () => {
    // Until the download, the runtime assumes a context of its own.
    renderRuntime((props) => <Card {...props} row={{ ...hubRow, maxContext: 32768, contextKnown: false }} />);
    expect(await screen.findByRole('button', { name: 'Download (2.5 GB)' })).toBeInTheDocument();
    expect(screen.queryByText(/too small for the agent/)).toBeNull();
  });

  it('links a licence only when it is a web page', async () => {
    const user = userEvent.setup();
    renderRuntime((props) => <Card {...props} row={{ ...hubRow, licenseUrl: 'javascript:alert(1)' }} />);
    await user.click(screen.getByRole('button', { name: 'Download (2.5 GB)' }));
    expect(screen.getByRole('group', { name: 'Licence' })).toBeInTheDocument();
    expect(screen.queryByRole('link')).not.toBeInTheDocument();
  });

  it('asks for the licence once, then downloads', async () => {
    const user = userEvent.setup();
    const { runtimeCalls } = renderRuntime((props) => <Card {...props} row={hubRow} />);
    expect(screen.getByText('GGUF · 2.5 GB download · from acme/mistral')).toBeInTheDocument();
    expect(screen.getByText('Fit is checked after the download')).toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: 'Download (2.5 GB)' }));
    const notice = screen.getByRole('group', { name: 'Licence' });
    expect(notice).toHaveTextContent('This model’s licence isn’t known.');
    expect(within(notice).getByRole('link', { name: 'Read the licence' })).toHaveAttribute(
      'href',
      'https://example.org/license',
    );
    await user.click(within(notice).getByRole('button', { name: 'Back' }));
    expect(runtimeCalls('download')).toEqual([]);

    await user.click(screen.getByRole('button', { name: 'Download (2.5 GB)' }));
    await user.click(screen.getByRole('button', { name: 'Accept and download' }));
    expect(JSON.parse(localStorage.getItem('zqv.licensesAccepted') ?? '')).toEqual(['hub1']);
    expect(runtimeCalls('download')).toEqual([{ modelId: 'hub1', component: 'model' }]);
  });

  it('shows a running download with its rate, pauses it and cancels it', async () => {
    const user = userEvent.setup();
    const { downloadEvent, runtimeCalls } = renderRuntime((props) => <Card {...props} row={hubRow} />);
    downloadEvent(running());
    expect(screen.getByText(/^500 MB of 2\.5 GB · 0\.2 MB\/s · about 2 hr, 46 min left$/)).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Pause' }));
    downloadEvent(running());
    await user.click(screen.getByRole('button', { name: 'Cancel and delete' }));
    expect(runtimeCalls('cancelDownload')).toEqual([{ discard: false }, { discard: true, modelId: 'hub1' }]);

    downloadEvent(running({ progress: { done: 2_500_000_000, total: 2_500_000_000, phase: 'verifying', rate: 0 } }));
    expect(screen.getByText('Verifying the download…')).toBeInTheDocument();
    downloadEvent(running({ state: 'failed', error: { code: 'checksumMismatch' } }));
    expect(screen.getByRole('alert')).toHaveTextContent('Download failed: The download was damaged. Please try again.');
  });

  it('keeps its button off while another model downloads, and shows a refusal next to it', async () => {
    const user = userEvent.setup();
    localStorage.setItem('zqv.licensesAccepted', '["hub1"]');
    const { downloadEvent } = renderRuntime((props) => <Card {...props} row={hubRow} />, {
      runtime: { refuse: { download: { code: 'diskFull', params: { needBytes: 3e9, freeBytes: 1e9 } } } },
    });
    downloadEvent(running({ modelId: 'other' }));
    expect(screen.getByRole('button', { name: 'Download (2.5 GB)' })).toHaveAttribute(
      'title',
      'Another download is in progress',
    );
    expect(screen.getByRole('button', { name: 'Download (2.5 GB)' })).toBeDisabled();

    downloadEvent(running({ modelId: 'other', state: 'done' }));
    await user.click(screen.getByRole('button', { name: 'Download (2.5 GB)' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Not enough disk space: 3 GB needed, 1 GB free.');
  });

  it('uses, and deletes, a downloaded catalogue model, and fetches its image reader', async () => {
    const user = userEvent.setup();
    const { runtimeCalls } = renderRuntime((props) => <Card {...props} row={catalogRow({ visionInstalled: false })} />);
    expect(await screen.findByText('In use')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Use this model' })).not.toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Delete from this computer' }));
    expect(runtimeCalls('deleteModel')).toEqual([{ modelId: 'qwen3-8b' }]);
    await user.click(screen.getByRole('button', { name: 'Download the image reader' }));
    expect(runtimeCalls('download')).toEqual([{ modelId: 'qwen3-8b', component: 'vision' }]);
    // Its download now runs on the image reader's line, and the model's own actions wait.
    expect(screen.getByRole('progressbar', { name: 'Image reader' })).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Delete from this computer' })).not.toBeInTheDocument();
  });
});
