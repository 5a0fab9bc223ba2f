import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { I18nProvider } from '../i18n/I18nProvider';
import { AddModelForm } from './AddModelForm';
import type { RuntimeClient } from './client';
import type { ModelService } from './records';

describe('adding a model', () => {
  it('keeps the service the person chose while the list of services was on its way', async () => {
    let arrive: (list: ModelService[]) => void = () => undefined;
    const runtime: RuntimeClient = {
      call: ((method: string) =>
        method === 'providers'
          ? new Promise<ModelService[]>((resolve) => (arrive = resolve))
          : Promise.resolve(null)) as RuntimeClient['call'],
      subscribe: () => () => {},
    };
    render(
      <I18nProvider initial="en">
        <AddModelForm runtime={runtime} />
      </I18nProvider>,
    );
    const service = screen.getByLabelText('Service') as HTMLSelectElement;
    // Until the list comes the choice shows as what it is, so picking the own server is a change.
    expect(service.selectedOptions[0].textContent).not.toBe('A server of my own');
    await userEvent.selectOptions(service, 'A server of my own');
    await act(async () =>
      arrive([
        { id: 'openai', name: 'OpenAI' },
        { id: 'anthropic', name: 'Anthropic' },
      ] as ModelService[]),
    );
    expect(service.selectedOptions[0].textContent).toBe('A server of my own');
    expect(screen.getByLabelText('Server address')).toBeInTheDocument();
  });
});
