import { screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { failingOn } from '../test/render';
import { renderRuntime } from '../test/runtime';
import { catalogRow, defaultSettings, defaultStatus } from './fakeRuntime';
import { LocalModelsSection } from './LocalModelsSection';

describe('local models', () => {
  it('shows why a picked model file was refused', async () => {
    const user = userEvent.setup();
    const refusal = { code: 'notGguf', detail: 'the GGUF header holds a general.name longer than 4096 bytes' };
    renderRuntime((props) => <LocalModelsSection {...props} />, {
      backend: (fake) => failingOn(fake, 'pick_model_file', refusal),
    });
    await user.click(await screen.findByRole('button', { name: 'Add a GGUF file…' }));
    const alert = await screen.findByRole('alert');
    expect(alert).toHaveTextContent('That file isn’t a GGUF model.');
    expect(alert).toHaveTextContent(refusal.detail);
  });

  const missing = {
    code: 'runtimeMissing',
    params: { path: '/opt/q/runtime/llama-server', program: 'llama-server', folder: '/opt/q/runtime', build: 'b11073' },
    detail: 'no such file',
  };

  it('tells a person who runs no model here of a missing llama.cpp beside the models, as no alert', async () => {
    renderRuntime((props) => <LocalModelsSection {...props} />, {
      runtime: {
        status: defaultStatus({ settings: defaultSettings({ source: { kind: 'none' } }) }),
        catalog: [catalogRow({ fit: null })],
        refuse: { hardware: missing },
      },
    });
    expect(await screen.findByText(/missing or won’t start: llama-server in \/opt\/q\/runtime/)).toHaveClass(
      'notice-info',
    );
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('ends the fit check with the reason when llama.cpp is missing for the model in use', async () => {
    renderRuntime((props) => <LocalModelsSection {...props} />, {
      runtime: { catalog: [catalogRow({ fit: null })], refuse: { hardware: missing } },
    });
    expect(await screen.findByText('Can’t tell whether it fits')).toBeInTheDocument();
    expect(screen.queryByText('Checking whether it fits…')).toBeNull();
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'missing or won’t start: llama-server in /opt/q/runtime. Quorlin runs models with llama.cpp’s ' +
        'llama-server, llama-fit-params and llama-bench, build b11073 or newer',
    );
  });

  it('asks nothing more when every model has its fit', async () => {
    const { runtimeCalls } = renderRuntime((props) => <LocalModelsSection {...props} />);
    expect(await screen.findByRole('heading', { name: 'On this computer' })).toBeInTheDocument();
    expect(runtimeCalls('hardware')).toEqual([]);
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
