import { screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { runtimeAnswers } from './fakeRuntime';
import { renderRuntime } from '../test/runtime';
import { GpuOffer } from './GpuOffer';
import type { DownloadStatus, GpuOffer as Offer } from './records';

const backend = (state: DownloadStatus['state']): DownloadStatus => ({
  modelId: 'cuda-12',
  component: 'backend',
  file: 'cuda.zip',
  state,
  progress: { done: 100_000_000, total: 400_000_000, phase: 'downloading', rate: 0 },
  error: null,
});

describe('graphics card offer', () => {
  it('offers the add-on, shows its download, and says when it is done', async () => {
    const user = userEvent.setup();
    let answer: Offer | null = {
      kind: 'offer',
      card: 'RTX 4070',
      addOn: { id: 'cuda-12', label: 'CUDA', size: 400_000_000 },
    };
    const { downloadEvent, runtimeCalls } = renderRuntime((props) => <GpuOffer {...props} />, {
      runtime: { answers: runtimeAnswers({ graphicsCardHelp: () => answer }) },
    });
    expect(await screen.findByRole('heading', { name: 'Use your RTX 4070 to run the model faster' })).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Get graphics card support (400 MB)' }));
    expect(runtimeCalls('installComponent')).toEqual([{ id: 'cuda-12' }]);

    downloadEvent(backend('running'));
    expect(screen.getByText('Getting graphics card support…')).toBeInTheDocument();
    expect(screen.getByText('100 MB of 400 MB')).toBeInTheDocument();

    answer = null;
    downloadEvent(backend('done'));
    expect(await screen.findByText('Graphics card support is installed.')).toBeInTheDocument();
    // Asked again on every change of the backend download.
    expect(runtimeCalls('graphicsCardHelp').length).toBeGreaterThanOrEqual(3);
  });

  it('says so after a failed download, and explains an old driver', async () => {
    let answer: Offer = { kind: 'offer', card: 'RTX 4070', addOn: { id: 'cuda-12', label: 'CUDA', size: 400_000_000 } };
    const { downloadEvent } = renderRuntime((props) => <GpuOffer {...props} />, {
      runtime: { answers: runtimeAnswers({ graphicsCardHelp: () => answer }) },
    });
    downloadEvent(backend('failed'));
    expect(await screen.findByText('The last download of graphics card support failed.')).toBeInTheDocument();

    answer = { kind: 'driverTooOld', card: 'RTX 4070', have: '470.1', need: 525 };
    downloadEvent(backend('cancelled'));
    await waitFor(() =>
      expect(
        screen.getByText('The model needs driver version 525 or newer; this computer has 470.1.'),
      ).toBeInTheDocument(),
    );
  });

  it('shows nothing when there is no advice', async () => {
    const { container, runtimeCalls } = renderRuntime((props) => <GpuOffer {...props} />);
    await waitFor(() => expect(runtimeCalls('graphicsCardHelp')).toHaveLength(1));
    expect(container).toBeEmptyDOMElement();
  });
});
