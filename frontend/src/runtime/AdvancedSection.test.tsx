import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { renderRuntime } from '../test/runtime';
import { AdvancedSection } from './AdvancedSection';
import { catalogRow, defaultSettings, defaultStatus, slotsInfo, runtimeAnswers } from './fakeRuntime';
import type { Hardware, SamplingOverrides } from './records';
import { DEFAULT_RUNTIME } from './runtimeForm';

const HARDWARE: Hardware = {
  devices: [
    { id: 'MTL0', backend: 'MTL', name: 'Apple M2', totalMib: 16384, freeMib: 12000, unified: true, runtime: null },
  ],
  ramTotalMib: 16384,
  ramAvailableMib: 9000,
  physicalCores: 8,
  performanceCores: 4,
  performanceCpuMask: null,
  os: 'macos',
  arch: 'aarch64',
};

function renderAdvanced(change: Parameters<typeof defaultSettings>[0] = {}, catalog = [catalogRow()]) {
  return renderRuntime((props) => <AdvancedSection {...props} />, {
    runtime: {
      status: defaultStatus({ settings: defaultSettings(change) }),
      catalog,
      answers: runtimeAnswers({
        hardware: () => HARDWARE,
        assess: (params) => slotsInfo({ defaultCtxPerSlot: 65536, slots: (params.runtime as { slots: number }).slots }),
      }),
    },
  });
}

describe('advanced runtime form', () => {
  it('offers only what the model, the agent and this computer take, and previews a change before applying it', async () => {
    const user = userEvent.setup();
    const { runtimeCalls } = renderAdvanced({}, [catalogRow({ maxContext: 131072 })]);
    const context = await screen.findByRole('combobox', { name: 'Context per conversation' });
    // None below the agent's 65,536, none above the model's.
    await waitFor(() =>
      expect(
        within(context)
          .getAllByRole('option')
          .map((o) => o.textContent),
      ).toEqual(['Automatic (64K)', '64K', '128K']),
    );
    expect(screen.getByRole('option', { name: 'Metal · Apple M2' })).toHaveValue('MTL0');
    expect(screen.getByText('Runs on the CPU only (slow)')).toHaveAttribute(
      'title',
      '4.7 GB of weights, 1.6 GB of context, 600 MB working memory',
    );

    const apply = screen.getByRole('button', { name: 'Apply and restart' });
    expect(apply).toBeDisabled();
    await user.selectOptions(screen.getByRole('combobox', { name: 'Conversations at once' }), '1');
    await user.selectOptions(context, '131072');
    await waitFor(() =>
      expect(runtimeCalls('assess').at(-1)).toEqual({
        modelId: 'qwen3-8b',
        runtime: { ...DEFAULT_RUNTIME, slots: 1, ctxPerSlot: 131072 },
      }),
    );
    await user.click(apply);
    expect(runtimeCalls('setRuntime')).toEqual([{ runtime: { ...DEFAULT_RUNTIME, slots: 1, ctxPerSlot: 131072 } }]);
  });

  it('resets the form to the defaults without applying them, and refits on request', async () => {
    const user = userEvent.setup();
    const { runtimeCalls } = renderAdvanced({
      runtime: { ...DEFAULT_RUNTIME, kv: 'f16', threads: 6, gdnWorkaround: true },
    });
    expect(await screen.findByRole('spinbutton', { name: 'CPU threads' })).toHaveValue(6);
    await user.click(screen.getByRole('button', { name: 'Reset to defaults' }));
    expect(screen.getByRole('spinbutton', { name: 'CPU threads' })).toHaveValue(null);
    expect(screen.getByRole('checkbox', { name: /first layer on the CPU/ })).not.toBeChecked();
    expect(runtimeCalls('setRuntime')).toEqual([]);
    await user.click(screen.getByRole('button', { name: 'Apply and restart' }));
    expect(runtimeCalls('setRuntime')).toEqual([{ runtime: DEFAULT_RUNTIME }]);
    await user.click(screen.getByRole('button', { name: 'Work out the memory fit again' }));
    expect(runtimeCalls('refit')).toEqual([null]);
  });

  it('ends the fit preview with the reason the runtime gave', async () => {
    renderRuntime((props) => <AdvancedSection {...props} />, {
      runtime: {
        refuse: {
          hardware: { code: 'runtimeMissing', params: { program: 'llama-server', folder: '/rt', build: 'b11073' } },
          assess: { code: 'runtimeMissing', params: { program: 'llama-server', folder: '/rt', build: 'b11073' } },
        },
      },
    });
    expect(await screen.findByRole('alert')).toHaveTextContent('llama-server in /rt');
    expect(screen.getByText('Can’t tell whether it fits')).toBeInTheDocument();
    expect(screen.queryByText('Checking whether it fits…')).toBeNull();
  });
});

describe('sampling form', () => {
  it('starts from the model’s presets and counts an empty field as 0', async () => {
    const user = userEvent.setup();
    const { runtimeCalls } = renderAdvanced();
    await user.click(await screen.findByText('Expert settings'));
    const temperature = screen.getByRole('spinbutton', { name: 'Precise: Temperature' });
    expect(temperature).toHaveValue(0.6);
    await user.clear(temperature);
    await user.click(screen.getByRole('button', { name: 'Apply' }));
    expect(runtimeCalls('setSampling')).toEqual([
      {
        sampling: {
          precise: { temperature: 0, topP: 0.95, presencePenalty: 0 },
          prose: { temperature: 0.8, topP: 0.95, presencePenalty: 1.5 },
          topK: 20,
          minP: 0,
          repeatPenalty: 1,
        },
      },
    ]);
  });

  it('marks the person’s own values and goes back to the presets', async () => {
    const user = userEvent.setup();
    const sampling: SamplingOverrides = {
      precise: { temperature: 0.3, topP: 0.9, presencePenalty: 0 },
      prose: { temperature: 1, topP: 1, presencePenalty: 0 },
      topK: 40,
      minP: 0.05,
      repeatPenalty: 1.1,
    };
    const { runtimeCalls } = renderAdvanced({ sampling });
    expect(await screen.findByText('Custom')).toBeInTheDocument();
    expect(screen.getByRole('spinbutton', { name: 'Top-k' })).toHaveValue(40);
    await user.click(screen.getByRole('button', { name: 'Back to the presets' }));
    expect(runtimeCalls('setSampling')).toEqual([{ sampling: null }]);
  });

  it('leaves sampling to the server for a model that isn’t tuned', async () => {
    renderAdvanced({}, [catalogRow({ tuned: false })]);
    expect(await screen.findByText('This model uses the sampling settings of its server.')).toBeInTheDocument();
  });
});
