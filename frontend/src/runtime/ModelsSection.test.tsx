import { screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { ProblemError } from '../problem';
import { installBackend } from '../bridge';
import { failingOn, renderWithFake } from '../test/render';
import { renderRuntime } from '../test/runtime';
import type { RuntimeClient } from './client';
import { defaultSettings, defaultStatus, LOCAL_CHOICE } from './fakeRuntime';
import { ModelsSection } from './ModelsSection';
import { createStatusStore, EMPTY_STATUS } from './statusStore';

const PROVIDERS = [
  { id: 'anthropic', name: 'Anthropic' },
  { id: 'openai', name: 'OpenAI' },
];

function setup(answer: (method: string, params: unknown) => unknown = () => null) {
  const calls: Array<[string, unknown]> = [];
  const client: RuntimeClient = {
    call: vi.fn(async (method: string, params?: unknown) => {
      calls.push([method, params]);
      if (method === 'providers') return PROVIDERS;
      return answer(method, params);
    }) as RuntimeClient['call'],
    subscribe: () => () => {},
  };
  const store = createStatusStore({
    ...EMPTY_STATUS,
    status: defaultStatus({
      phase: { kind: 'notConfigured' },
      active: null,
      defaultModel: 'aaaa0001',
      models: [
        LOCAL_CHOICE,
        {
          ...LOCAL_CHOICE,
          id: 'aaaa0001',
          name: 'Claude',
          kind: 'service',
          model: 'claude-x',
          origin: 'https://api.anthropic.com',
        },
        { ...LOCAL_CHOICE, id: 'bbbb0002', name: 'Box', kind: 'server', model: 'qwen', origin: 'http://box:8080' },
      ],
      settings: defaultSettings({ workspaces: ['/home/p/project'], defaultWorkspace: null }),
    }),
  });
  const view = renderWithFake(<ModelsSection runtime={client} store={store} />);
  return { calls, ...view };
}

describe('models section', () => {
  it('lists the added models and changes the default and the list', async () => {
    const user = userEvent.setup();
    const { calls } = setup();
    expect(screen.getByText('Claude')).toBeInTheDocument();
    expect(screen.queryByText('local')).not.toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Make default' }));
    await user.click(screen.getByRole('button', { name: 'Remove Claude' }));
    await user.click(screen.getByRole('button', { name: 'Use by default' }));
    expect(calls.slice(1)).toEqual([
      ['setDefaultModel', { id: 'bbbb0002' }],
      ['removeAddedModel', { id: 'aaaa0001' }],
      ['setDefaultWorkspace', { path: '/home/p/project' }],
    ]);
  });

  it('tests a model once at a time and shows what the test found', async () => {
    const user = userEvent.setup();
    const answers: Array<(result: unknown) => void> = [];
    const { calls } = setup((method) =>
      method === 'testModel' ? new Promise((resolve) => answers.push(resolve)) : null,
    );
    const test = screen.getByRole('button', { name: 'Test Claude' });
    await user.click(test);
    expect(test).toBeDisabled();
    expect(test).toHaveTextContent('Testing…');
    await user.click(test);
    expect(calls.filter(([method]) => method === 'testModel')).toEqual([['testModel', { id: 'aaaa0001' }]]);
    answers[0]({ ok: true, toolCall: 'mcp__zqv_smoke.ping', arguments: '{}', latencyMs: 1234, problem: null });
    expect(await screen.findByText('It called the test tool (mcp__zqv_smoke.ping) in 1.23 s.')).toBeInTheDocument();
    expect(test).toBeEnabled();

    await user.click(screen.getByRole('button', { name: 'Test Box' }));
    answers[1]({
      ok: false,
      toolCall: null,
      arguments: null,
      latencyMs: 30,
      problem: { code: 'smokeHttp', params: { status: 404 }, detail: 'no such route' },
    });
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'The test didn’t pass: The test request failed with HTTP 404.',
    );
    expect(screen.getByText('no such route')).toBeInTheDocument();

    // A fast answer isn't "0 s".
    await user.click(test);
    answers[2]({ ok: true, toolCall: 'mcp__zqv_smoke.ping', arguments: '{}', latencyMs: 4, problem: null });
    expect(
      await screen.findByText('It called the test tool (mcp__zqv_smoke.ping) in under a second.'),
    ).toBeInTheDocument();
  });

  it('shows a failed listing beside its button', async () => {
    const user = userEvent.setup();
    setup((method) => {
      if (method === 'offeredModels') throw { code: 'endpointUnreachable', url: 'http://box:1' };
      return null;
    });
    await screen.findByRole('option', { name: 'OpenAI' });
    await user.click(screen.getByRole('button', { name: 'List the service’s models' }));
    const failure = await screen.findByRole('alert');
    const list = screen.getByRole('button', { name: 'List the service’s models' });
    // In the model field's own block, above the rest of the form.
    expect(failure.closest('.field')).toBe(list.closest('.field'));
  });

  it('adds a service model with its key, or a server of its own without one', async () => {
    const user = userEvent.setup();
    const { calls } = setup((method) =>
      method === 'offeredModels' ? [{ id: 'gpt-5', name: 'GPT-5' }] : { id: 'cccc0003' },
    );
    await screen.findByRole('option', { name: 'OpenAI' });
    await user.click(screen.getByRole('button', { name: 'List the service’s models' }));
    expect(calls.at(-1)).toEqual(['offeredModels', { provider: 'openai' }]);
    // The found models show at once, to pick from; picking one fills the field.
    await user.selectOptions(await screen.findByLabelText('The service offers 1 model'), 'GPT-5 (gpt-5)');
    expect(screen.getByLabelText('Model, as the service names it')).toHaveValue('gpt-5');
    await user.type(screen.getByLabelText('API key'), 'sk-1');
    await user.click(screen.getByRole('button', { name: 'Add' }));
    await waitFor(() => expect(calls.at(-1)?.[0]).toBe('addModel'));
    expect(calls.at(-1)?.[1]).toEqual({
      model: { name: 'gpt-5', kind: 'service', provider: 'openai', model: 'gpt-5' },
      apiKey: 'sk-1',
    });
    expect(screen.getByLabelText('API key')).toHaveValue('');

    await user.selectOptions(screen.getByLabelText('Service'), 'A server of my own');
    await user.type(screen.getByLabelText('Server address'), 'http://box:8080/v1');
    await user.type(screen.getByLabelText('Model, as the service names it'), 'qwen');
    await user.type(screen.getByLabelText('Name to show'), 'Box');
    await user.click(screen.getByRole('button', { name: 'Add' }));
    await waitFor(() =>
      expect(calls.at(-1)?.[1]).toEqual({
        model: { name: 'Box', kind: 'server', baseUrl: 'http://box:8080/v1', model: 'qwen' },
      }),
    );
  });

  it('shows a refusal in the catalog text and says nothing for a declined question', async () => {
    const user = userEvent.setup();
    let problem = { code: 'endpointBadUrl', params: { url: 'box:1' } };
    setup(() => {
      throw new ProblemError(problem);
    });
    await user.click(screen.getByRole('button', { name: 'Make default' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('box:1 isn’t a valid server address.');
    problem = { code: 'declined', params: {} as { url: string } };
    await user.click(screen.getByRole('button', { name: 'Make default' }));
    await waitFor(() => expect(screen.queryByRole('alert')).not.toBeInTheDocument());
  });

  it('renames a model, and picks a workspace through the shell and goes back to the standard folder', async () => {
    const user = userEvent.setup();
    const { runtimeCalls, fake } = renderRuntime((props) => <ModelsSection {...props} />, {
      runtime: {
        status: defaultStatus({ settings: defaultSettings({ defaultWorkspace: '/home/you/Quorlin/workspace' }) }),
      },
    });
    await user.type(await screen.findByLabelText('Model, as the service names it'), 'gpt-5');
    await user.click(screen.getByRole('button', { name: 'Add' }));
    await user.click(await screen.findByRole('button', { name: 'Rename gpt-5' }));
    const name = screen.getByRole('textbox', { name: 'New name for gpt-5' });
    await user.clear(name);
    await user.type(name, ' Work model {Enter}');
    expect(runtimeCalls('renameModel')).toEqual([{ id: 'fake0001', name: 'Work model' }]);
    expect(await screen.findByText('Work model')).toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: 'Choose a folder…' }));
    expect(await screen.findByText('/home/you/projects/site')).toBeInTheDocument();
    installBackend(failingOn(fake, 'pick_workspace', { code: 'workspaceTooBroad', params: { folder: '/home/you' } }));
    await user.click(screen.getByRole('button', { name: 'Choose a folder…' }));
    expect(await screen.findByRole('alert')).toHaveTextContent(
      '/home/you is too broad to be a workspace. Choose a project folder.',
    );
    await user.click(screen.getByRole('button', { name: 'Use the standard folder' }));
    expect(runtimeCalls('setDefaultWorkspace')).toEqual([{}]);
    await waitFor(() =>
      expect(screen.queryByRole('button', { name: 'Use the standard folder' })).not.toBeInTheDocument(),
    );
  });
});
