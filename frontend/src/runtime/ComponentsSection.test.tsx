import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { runtimeAnswers } from './fakeRuntime';
import { renderRuntime } from '../test/runtime';
import { ComponentsSection } from './ComponentsSection';
import type { ComponentRow } from './records';

const row = (change: Partial<ComponentRow>): ComponentRow => ({
  id: 'cuda-13.4',
  kind: 'backend',
  backend: 'CUDA',
  label: 'NVIDIA CUDA 13.4',
  platform: 'linux-x86_64',
  files: [
    { name: 'a.tar.gz', url: 'https://example.org/a', size: 150_000_000, sha256: 'a'.repeat(64) },
    { name: 'b.tar.gz', url: 'https://example.org/b', size: 50_000_000, sha256: 'b'.repeat(64) },
  ],
  installed: false,
  bundled: false,
  ...change,
});

describe('components', () => {
  it('installs one with its progress, removes an installed one, and offers nothing for a bundled one', async () => {
    const user = userEvent.setup();
    let rows = [
      row({}),
      row({ id: 'python-3.13', kind: 'runtime', label: 'Python 3.13', installed: true }),
      row({ id: 'vulkan-1', label: 'Vulkan', installed: true, bundled: true }),
    ];
    const { runtimeCalls, downloadEvent } = renderRuntime((props) => <ComponentsSection {...props} />, {
      runtime: { answers: runtimeAnswers({ components: () => rows }) },
    });
    const cuda = await screen.findByRole('listitem', { name: 'NVIDIA CUDA 13.4' });
    const bundled = screen.getByRole('listitem', { name: 'Vulkan' });
    expect(within(bundled).getByText('Included in this app')).toBeInTheDocument();
    expect(within(bundled).queryByRole('button')).toBeNull();

    await user.click(within(cuda).getByRole('button', { name: 'Install (200 MB)' }));
    expect(runtimeCalls('installComponent')).toEqual([{ id: 'cuda-13.4' }]);
    const progress = { done: 50_000_000, total: 200_000_000, phase: 'downloading' as const, rate: 0 };
    downloadEvent({
      modelId: 'cuda-13.4',
      component: 'backend',
      file: 'NVIDIA CUDA 13.4',
      state: 'running',
      progress,
      error: null,
    });
    expect(await within(cuda).findByText('Getting NVIDIA CUDA 13.4…')).toBeInTheDocument();
    expect(within(cuda).getByRole('progressbar')).toHaveAttribute('value', '50000000');
    expect(within(screen.getByRole('listitem', { name: 'Python 3.13' })).getByRole('button')).toBeInTheDocument();

    rows = [row({ installed: true }), ...rows.slice(1)];
    downloadEvent({
      modelId: 'cuda-13.4',
      component: 'backend',
      file: 'NVIDIA CUDA 13.4',
      state: 'done',
      progress,
      error: null,
    });
    expect(await within(cuda).findByText('Installed')).toBeInTheDocument();

    rows = rows.filter((r) => r.id !== 'python-3.13');
    await user.click(screen.getByRole('button', { name: 'Remove Python 3.13' }));
    expect(runtimeCalls('removeComponent')).toEqual([{ id: 'python-3.13' }]);
    await waitFor(() => expect(screen.queryByRole('listitem', { name: 'Python 3.13' })).toBeNull());
  });

  it('says why a download failed, with its detail behind the disclosure, and a listing that failed', async () => {
    let listed: () => ComponentRow[] = () => {
      throw { code: 'componentsUnreadable' };
    };
    const { downloadEvent } = renderRuntime((props) => <ComponentsSection {...props} />, {
      runtime: { answers: runtimeAnswers({ components: () => listed() }) },
    });
    expect(await screen.findByRole('alert')).toHaveTextContent('componentsUnreadable');

    listed = () => [row({})];
    downloadEvent({
      modelId: 'cuda-13.4',
      component: 'backend',
      file: 'NVIDIA CUDA 13.4',
      state: 'failed',
      progress: { done: 0, total: 200_000_000, phase: 'downloading', rate: 0 },
      error: { code: 'checksumMismatch', detail: 'sha256 of a.tar.gz differs' },
    });
    const cuda = await screen.findByRole('listitem', { name: 'NVIDIA CUDA 13.4' });
    const failure = within(cuda).getByRole('alert');
    expect(failure).toHaveTextContent('Download failed: The download was damaged. Please try again.');
    expect(within(failure).getByText('sha256 of a.tar.gz differs')).toBeInTheDocument();
    // The listing that answered took its failure away.
    expect(screen.getAllByRole('alert')).toEqual([failure]);
  });

  it('says when this computer is offered none', async () => {
    renderRuntime((props) => <ComponentsSection {...props} />);
    expect(await screen.findByText('No components are offered for this computer.')).toBeInTheDocument();
  });
});
