import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { renderRuntime } from '../test/runtime';
import { defaultStatus, runtimeAnswers } from './fakeRuntime';
import { RuntimeGate } from './RuntimeGate';

function renderGate(options: Parameters<typeof renderRuntime>[1] = {}) {
  const onOpenAdvanced = vi.fn();
  const view = renderRuntime(
    (props) => (
      <RuntimeGate {...props} onOpenAdvanced={onOpenAdvanced}>
        <p>the chat</p>
      </RuntimeGate>
    ),
    options,
  );
  return { ...view, onOpenAdvanced };
}

const unconfigured = defaultStatus({
  phase: { kind: 'notConfigured' },
  settings: { ...defaultStatus().settings, source: { kind: 'none' } },
});

describe('runtime gate', () => {
  it('goes from the first-run screen through one check to the chat', async () => {
    const user = userEvent.setup();
    const { publish, runtimeCalls } = renderGate({ runtime: { status: unconfigured } });
    expect(await screen.findByRole('heading', { name: 'Set up a model' })).toBeInTheDocument();
    expect(screen.getByText('the chat')).not.toBeVisible();
    const card = await screen.findByRole('article', { name: 'On this computer' });
    expect(within(card).getByText('Runs on this computer, but slowly')).toBeInTheDocument();

    publish({ phase: { kind: 'ready' }, configGeneration: 2 });
    expect(await screen.findByText('The model called a tool correctly in 1.2 s.')).toBeInTheDocument();
    // A status change while the check shows doesn't run it again.
    publish({ phase: { kind: 'ready' }, configGeneration: 3 });
    await user.click(screen.getByRole('button', { name: 'Continue' }));
    expect(screen.getByText('the chat')).toBeVisible();
    expect(runtimeCalls('smoke')).toHaveLength(1);
  });

  it('says on the first-run screen, before the download, that this computer has no llama-server yet', async () => {
    renderGate({
      runtime: {
        status: unconfigured,
        refuse: {
          hardware: {
            code: 'runtimeMissing',
            params: {
              path: '/opt/q/programs/llama-server',
              program: 'llama-server',
              folder: '/opt/q/programs',
              build: 'b11073',
            },
          },
        },
      },
    });
    const note = await screen.findByText(/has no llama-server yet/);
    expect(note).toHaveTextContent('/opt/q/programs');
    expect(note).toHaveTextContent('b11073');
    const card = await screen.findByRole('article', { name: 'On this computer' });
    expect(note.compareDocumentPosition(card) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  });

  it('lets the person go on after a failed check, with the reason', async () => {
    const user = userEvent.setup();
    const { publish, onOpenAdvanced } = renderGate({
      runtime: {
        status: unconfigured,
        answers: runtimeAnswers({
          smoke: () => ({
            ok: false,
            toolCall: null,
            arguments: null,
            latencyMs: 900,
            problem: { code: 'smokeNoToolCall' },
          }),
        }),
      },
    });
    await screen.findByRole('heading', { name: 'Set up a model' });
    publish({ phase: { kind: 'ready' } });
    expect(
      await screen.findByText(
        'The test request didn’t go as expected: The model answered without calling the test tool.',
      ),
    ).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Advanced settings' }));
    expect(onOpenAdvanced).toHaveBeenCalled();
    await user.click(screen.getByRole('button', { name: 'Continue anyway' }));
    expect(screen.getByText('the chat')).toBeVisible();
  });

  const refusedCheck = (detail: string) =>
    runtimeAnswers({
      smoke: () => ({
        ok: false,
        toolCall: null,
        arguments: null,
        latencyMs: 40,
        problem: { code: 'smokeHttp', params: { status: 500 }, detail },
      }),
    });

  it('shows the reason the model server gave for refusing the check', async () => {
    const { publish } = renderGate({
      runtime: { status: unconfigured, answers: refusedCheck('slot 3 is gone') },
    });
    await screen.findByRole('heading', { name: 'Set up a model' });
    publish({ phase: { kind: 'ready' } });
    expect(
      await screen.findByText('The test request didn’t go as expected: The test request failed with HTTP 500.'),
    ).toBeInTheDocument();
    expect(screen.getByText('The server said: slot 3 is gone')).toBeInTheDocument();
  });

  // llama-server writes English whatever the page's language; the chat says the same failures in its own words.
  it.each([
    [
      'en',
      'The test request didn’t go as expected: The model’s reply couldn’t be read: it didn’t keep to the format',
      'The server said',
    ],
    ['ko', '테스트 요청이 예상대로 진행되지 않았습니다: 모델의 응답을 읽을 수 없었습니다', '서버 응답'],
  ] as const)('says a refusal the chat knows in its words, in %s', async (lang, sentence, serverSaid) => {
    const english = 'The model produced output that does not match the expected peg-native format';
    const { publish } = renderGate({ lang, runtime: { status: unconfigured, answers: refusedCheck(english) } });
    await screen.findByRole('heading', { level: 2 });
    publish({ phase: { kind: 'ready' } });
    const said = await screen.findByText((text) => text.startsWith(sentence));
    expect(said).toBeVisible();
    expect(screen.queryByText(new RegExp(serverSaid))).toBeNull();
    // The server's own words stay under the details.
    expect(screen.getByText(english)).not.toBeVisible();
  });

  it.each([
    [40, 'The model called a tool correctly in under a second.'],
    [1240, 'The model called a tool correctly in 1.2 s.'],
  ])('says how long a check of %s ms took', async (latencyMs, sentence) => {
    const { publish } = renderGate({
      runtime: {
        status: unconfigured,
        answers: runtimeAnswers({
          smoke: () => ({ ok: true, toolCall: 'x.ping', arguments: null, latencyMs, problem: null }),
        }),
      },
    });
    await screen.findByRole('heading', { name: 'Set up a model' });
    publish({ phase: { kind: 'ready' } });
    expect(await screen.findByText(sentence)).toBeInTheDocument();
  });

  it('covers the chat only for a new configuration, and offers a retry after an error', async () => {
    const user = userEvent.setup();
    const { publish, runtimeCalls } = renderGate({
      runtime: {
        refuse: {
          start: {
            code: 'runtimeMissing',
            params: {
              path: '/opt/q/runtime/llama-server',
              program: 'llama-server',
              folder: '/opt/q/runtime',
              build: 'b11073',
            },
          },
        },
      },
    });
    await waitFor(() => expect(screen.getByText('the chat')).toBeVisible());

    publish({ phase: { kind: 'starting', step: 'loading' }, configGeneration: 1 });
    expect(screen.getByText('the chat')).toBeVisible();
    publish({ phase: { kind: 'starting', step: 'loading' }, configGeneration: 2 });
    expect(screen.getByRole('heading', { name: 'Getting the model ready' })).toBeInTheDocument();
    expect(screen.getByText('Large models can take a minute or two to load.')).toBeInTheDocument();

    publish({
      phase: { kind: 'error', problem: { code: 'notEnoughFreeRam', params: { needMib: 24320, freeMib: 21811 } } },
      configGeneration: 2,
    });
    expect(screen.getByRole('heading', { name: 'The model couldn’t start' })).toBeInTheDocument();
    expect(screen.getByText(/23\.8 GB needed, 21\.3 GB free/)).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Try again' }));
    expect(runtimeCalls('start')).toEqual([null]);
    expect(
      await screen.findByText(
        'The program that runs models on this computer is missing or won’t start: llama-server in ' +
          '/opt/q/runtime. Quorlin runs models with llama.cpp’s llama-server, llama-fit-params and llama-bench, ' +
          'build b11073 or newer: put the three programs in that folder.',
      ),
    ).toBeInTheDocument();
  });
});
