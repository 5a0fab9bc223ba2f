import { screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { failingOn } from '../test/render';
import { renderRuntime } from '../test/runtime';
import { defaultSettings, defaultStatus, diagnosticsReport, runtimeAnswers } from './fakeRuntime';
import { LocalModelsSection } from './LocalModelsSection';

const BENCH = {
  at: 1_700_000_000,
  model: 'Qwen3 8B',
  device: null,
  promptTokens: 512,
  promptTps: 1234.5,
  genTokens: 128,
  genTps: 56.7,
};

describe('the local model in use', () => {
  it('stops the model and starts it again', async () => {
    const user = userEvent.setup();
    const { runtimeCalls, publish } = renderRuntime((props) => <LocalModelsSection {...props} />);
    expect(await screen.findByRole('heading', { name: 'In use: Qwen3 8B' })).toBeInTheDocument();
    expect(screen.getByText('Running, ready to answer.')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Stop the model' }));
    expect(runtimeCalls('stop')).toEqual([null]);
    expect(await screen.findByText('The model is stopped')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Measure speed' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Test Qwen3 8B' })).toBeDisabled();
    await user.click(screen.getByRole('button', { name: 'Start the model' }));
    expect(runtimeCalls('start')).toEqual([null]);
    publish({ phase: { kind: 'starting', step: 'loading' } });
    expect(await screen.findByText('Loading the model…')).toBeInTheDocument();
  });

  it('measures the speed: the step while it runs, then the figures or the run’s problem', async () => {
    const user = userEvent.setup();
    let report = diagnosticsReport();
    const { runtimeCalls, publish } = renderRuntime((props) => <LocalModelsSection {...props} />, {
      runtime: { answers: runtimeAnswers({ diagnostics: () => report }) },
    });
    await user.click(await screen.findByRole('button', { name: 'Measure speed' }));
    expect(runtimeCalls('benchmark')).toEqual([null]);
    publish({ phase: { kind: 'starting', step: 'benchmarking' } });
    expect(await screen.findByText('Measuring speed with a benchmark…')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Stop the model' })).toBeDisabled();
    report = diagnosticsReport({ bench: BENCH });
    publish({ phase: { kind: 'ready' } });
    expect(await screen.findByText('Prompt processing: 1,234.5 tokens per second')).toBeInTheDocument();
    expect(screen.getByText('Generation: 56.7 tokens per second')).toBeInTheDocument();
    expect(screen.getByText(/^Measured .* on the processor\.$/)).toBeInTheDocument();

    report = diagnosticsReport({
      bench: BENCH,
      benchError: { code: 'benchFailed', params: {}, detail: 'error 13\nerror 20' },
    });
    publish({ phase: { kind: 'starting', step: 'benchmarking' } });
    publish({ phase: { kind: 'ready' } });
    expect(await screen.findByText('The speed test didn’t finish.')).toBeInTheDocument();
    expect(screen.getByText('Prompt processing: 1,234.5 tokens per second')).toBeInTheDocument();
  });

  it('says why a speed test can’t start', async () => {
    const user = userEvent.setup();
    renderRuntime((props) => <LocalModelsSection {...props} />, {
      runtime: { refuse: { benchmark: { code: 'benchBusy', params: {} } } },
    });
    await user.click(await screen.findByRole('button', { name: 'Measure speed' }));
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'The speed test can’t run while the model is answering. Try again in a moment.',
    );
  });

  it('adds a model from Hugging Face, and says why one can’t be', async () => {
    const user = userEvent.setup();
    const { runtimeCalls } = renderRuntime((props) => <LocalModelsSection {...props} />, {
      runtime: {
        answers: runtimeAnswers({
          addHubModel: (params) => {
            if (params.pattern === 'Q9')
              throw { code: 'hubNoMatch', params: { repo: 'e2e/tiny', pattern: 'Q9' }, detail: 'tiny-Q4_K_M.gguf' };
            return 'hub:e2e/tiny/tiny-Q4_K_M.gguf';
          },
        }),
      },
    });
    const form = await screen.findByRole('form', { name: 'Add a model from Hugging Face' });
    await user.type(screen.getByLabelText('Repository (owner/name)'), 'e2e/tiny');
    await user.type(screen.getByLabelText('File, or part of its name (optional)'), 'Q9');
    await user.click(screen.getByRole('button', { name: 'Add' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('No file in e2e/tiny matches Q9.');
    expect(form).toHaveTextContent('tiny-Q4_K_M.gguf');
    await user.clear(screen.getByLabelText('File, or part of its name (optional)'));
    await user.click(screen.getByRole('button', { name: 'Add' }));
    expect(
      await screen.findByText('The model was added to the list above. Download it from its card.'),
    ).toBeInTheDocument();
    expect(runtimeCalls('addHubModel')).toEqual([
      { repo: 'e2e/tiny', pattern: 'Q9' },
      { repo: 'e2e/tiny', pattern: '' },
    ]);
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
  });

  // The back end names why by a code; the page says it in its own language,
  // and the details hold only the system's message, where there is one.
  it.each([
    [
      'systemFolder',
      undefined,
      'ko',
      '/proc에는 모델을 둘 수 없습니다. 파일을 두는 폴더가 아니라 시스템 자체의 폴더입니다. 다른 폴더를 선택하세요.',
    ],
    [
      'notFolder',
      undefined,
      'en',
      'Models can’t be kept in /proc: a file of that name is in the way. Choose another folder.',
    ],
    [
      'notWritable',
      'Read-only file system',
      'ko',
      '/proc에는 모델을 둘 수 없습니다. 그 안에 파일을 저장할 수 없습니다. 다른 폴더를 선택하세요.',
    ],
  ] as const)('refuses a models folder (%s) in the page’s language', async (reason, detail, lang, sentence) => {
    const user = userEvent.setup();
    const refusal = { code: 'modelsDirUnusable', params: { path: '/proc', reason }, ...(detail && { detail }) };
    renderRuntime((props) => <LocalModelsSection {...props} />, {
      lang,
      backend: (fake) => failingOn(fake, 'pick_models_dir', refusal),
    });
    const change = lang === 'ko' ? '모델 폴더 변경…' : 'Change the models folder…';
    await user.click(await screen.findByRole('button', { name: change }));
    const alert = await screen.findByRole('alert');
    expect(alert.querySelector('.problem-sentence')).toHaveTextContent(sentence);
    expect(alert.querySelector('.problem-details pre')?.textContent ?? null).toBe(detail ?? null);
  });

  it('goes back to the standard models folder', async () => {
    const user = userEvent.setup();
    const { runtimeCalls } = renderRuntime((props) => <LocalModelsSection {...props} />, {
      runtime: { status: defaultStatus({ settings: defaultSettings({ modelsDir: '/data/models' }) }) },
    });
    await user.click(await screen.findByRole('button', { name: 'Use the standard folder' }));
    expect(runtimeCalls('setModelsDir')).toEqual([{}]);
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Use the standard folder' })).toBeNull());
  });
});
