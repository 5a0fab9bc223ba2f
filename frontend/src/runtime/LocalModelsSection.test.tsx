import { screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { failingOn } from '../test/render';
import { renderRuntime } from '../test/runtime';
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
});
