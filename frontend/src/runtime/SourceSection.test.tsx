import { screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { renderRuntime } from '../test/runtime';
import { defaultSettings, defaultStatus, LOCAL_CHOICE } from './fakeRuntime';
import { SourceSection } from './SourceSection';

/** Puts the text in at once: typing it key by key is slow on a busy machine. */
async function fill(user: ReturnType<typeof userEvent.setup>, field: HTMLElement, text: string) {
  await user.click(field);
  await user.paste(text);
}

const external = {
  kind: 'external' as const,
  baseUrl: 'http://box:8080/v1',
  model: 'qwen',
  contextWindow: 32768,
  samplingPresets: true,
};

describe('model source', () => {
  it('points the agent at a server with a key, leaves the key alone when the field is empty, and forgets it', async () => {
    const user = userEvent.setup();
    const { runtimeCalls } = renderRuntime((props) => <SourceSection {...props} />);
    await user.click(await screen.findByRole('radio', { name: 'A server at an address' }));
    await fill(user, screen.getByLabelText('Server address'), 'http://box:8080/v1');
    await fill(user, screen.getByLabelText('Model, as the service names it'), 'qwen');
    await fill(user, screen.getByLabelText('Context window (tokens)'), '32768');
    await fill(user, screen.getByLabelText('API key'), 'sk-1');
    await user.click(screen.getByRole('button', { name: 'Save' }));
    expect(runtimeCalls('setSource')).toEqual([{ source: external, apiKey: 'sk-1' }]);
    expect(await screen.findByText('A key is saved for http://box:8080.')).toBeInTheDocument();

    await user.click(screen.getByRole('checkbox', { name: 'Send the app’s sampling presets' }));
    await user.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(runtimeCalls('setSource')).toHaveLength(2));
    expect(runtimeCalls('setSource')[1]).toEqual({ source: { ...external, samplingPresets: false } });

    await user.click(await screen.findByRole('button', { name: 'Forget the key' }));
    expect(runtimeCalls('setSource')[2]).toEqual({ source: { ...external, samplingPresets: false }, apiKey: null });
    await waitFor(() => expect(screen.queryByText(/A key is saved/)).not.toBeInTheDocument());
  });

  it('names the remote model in use instead of saying there is none', async () => {
    const remote = { ...LOCAL_CHOICE, id: 'ab12', name: 'Fast service', kind: 'service' as const, slug: 'zqv-m-ab12' };
    renderRuntime((props) => <SourceSection {...props} />, {
      runtime: {
        status: defaultStatus({
          settings: defaultSettings({ source: { kind: 'none' } }),
          models: [{ ...LOCAL_CHOICE, state: 'notSetUp' }, remote],
          defaultModel: 'ab12',
        }),
      },
    });
    expect(await screen.findByRole('radio', { name: 'Fast service, a model you added' })).toBeChecked();
    expect(screen.queryByRole('radio', { name: 'No model' })).toBeNull();
  });

  it('says a remote default is in use whatever the source, and choosing this computer puts the local model back', async () => {
    const user = userEvent.setup();
    const remote = { ...LOCAL_CHOICE, id: 'ab12', name: 'Own server', kind: 'server' as const, slug: 'zqv-m-ab12' };
    const { runtimeCalls } = renderRuntime((props) => <SourceSection {...props} />, {
      runtime: {
        status: defaultStatus({
          settings: defaultSettings({ defaultModel: 'ab12' }),
          models: [LOCAL_CHOICE, remote],
          defaultModel: 'ab12',
        }),
      },
    });
    expect(await screen.findByRole('radio', { name: 'Own server, a model you added' })).toBeChecked();
    expect(screen.getByRole('radio', { name: 'A model on this computer' })).not.toBeChecked();

    await user.click(screen.getByRole('radio', { name: 'A model on this computer' }));
    expect(screen.getByRole('combobox', { name: 'Model' })).toHaveDisplayValue('Qwen3 8B');
    await user.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(runtimeCalls('setDefaultModel')).toEqual([{ id: 'local' }]));
    expect(runtimeCalls('setSource')).toEqual([{ source: { kind: 'local', model: 'qwen3-8b' } }]);
  });

  it('chooses a downloaded model, and shows why an address is refused', async () => {
    const user = userEvent.setup();
    const { runtimeCalls } = renderRuntime((props) => <SourceSection {...props} />, {
      runtime: {
        status: defaultStatus({ settings: defaultSettings({ source: { kind: 'none' } }) }),
        refuse: { setSource: { code: 'endpointBadUrl', params: { url: 'box' } } },
      },
    });
    await user.click(await screen.findByRole('radio', { name: 'A model on this computer' }));
    await user.selectOptions(await screen.findByRole('combobox', { name: 'Model' }), 'Qwen3 8B');
    await user.click(screen.getByRole('button', { name: 'Save' }));
    expect(runtimeCalls('setSource')).toEqual([{ source: { kind: 'local', model: 'qwen3-8b' } }]);
    expect(await screen.findByRole('alert')).toHaveTextContent('box isn’t a valid server address.');
  });
});
