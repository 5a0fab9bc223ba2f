import { act, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { defaultStatus, LOCAL_CHOICE } from '../runtime/fakeRuntime';
import type { ModelChoice, RuntimeStatus } from '../runtime/records';
import { createStatusStore, EMPTY_STATUS } from '../runtime/statusStore';
import { renderWithFake } from '../test/render';
import { createChatSession } from '../chat/session';
import { modelChoices } from '../chat/models';
import { StatusBar } from './StatusBar';

const REMOTE: ModelChoice = {
  ...LOCAL_CHOICE,
  id: 'm-1',
  name: 'Fake service model',
  kind: 'server',
  model: 'fake-chat-1',
  origin: 'http://127.0.0.1:9',
  slug: 'zqv-m-1',
  state: 'ready',
};

function line(status: RuntimeStatus) {
  const store = createStatusStore({ ...EMPTY_STATUS, status });
  renderWithFake(<StatusBar store={store} />);
  return screen.getByRole('status');
}

/** The bar with the local server stopped and a remote model the default, beside a chat session of both. */
function barWithRemoteDefault() {
  const status = defaultStatus({
    phase: { kind: 'stopped' },
    models: [{ ...LOCAL_CHOICE }, REMOTE],
    defaultModel: 'm-1',
  });
  const store = createStatusStore({ ...EMPTY_STATUS, status });
  const session = createChatSession();
  session.setModels(modelChoices(status));
  renderWithFake(<StatusBar store={store} session={session} />);
  return session;
}

describe('status bar', () => {
  // No turn has reached its server yet: nothing says it is ready.
  it.each([
    ['no local model, remote default', { kind: 'notConfigured' }, 'Using Fake service model'],
    ['local server stopped, remote default', { kind: 'stopped' }, 'Using Fake service model'],
  ] as const)('names the remote default model when %s', (_, phase, text) => {
    expect(line(defaultStatus({ phase, models: [{ ...LOCAL_CHOICE }, REMOTE], defaultModel: 'm-1' }))).toHaveTextContent(
      text,
    );
  });

  it('falls back to the model id of a remote default without a name', () => {
    const unnamed = { ...REMOTE, name: null };
    expect(
      line(defaultStatus({ phase: { kind: 'notConfigured' }, models: [unnamed], defaultModel: 'm-1' })),
    ).toHaveTextContent('Using fake-chat-1');
  });

  it('reports the local server while the local model is the default', () => {
    expect(
      line(
        defaultStatus({ phase: { kind: 'notConfigured' }, models: [{ ...LOCAL_CHOICE }, REMOTE], defaultModel: 'local' }),
      ),
    ).toHaveTextContent('No model is set up yet');
  });

  it('names the state of the model the open conversation uses, not the default', () => {
    const session = barWithRemoteDefault();
    expect(screen.getByRole('status')).toHaveTextContent('Using Fake service model');
    act(() => session.dispatch({ type: 'chooseModel', model: 'local' }));
    expect(screen.getByRole('status')).toHaveTextContent('The model is stopped');
  });

  it('says the remote model in use is ready once a turn reached its server, and can’t be reached once one didn’t', () => {
    const session = barWithRemoteDefault();
    const ended = (turn: object) =>
      act(() =>
        session.dispatch({
          type: 'line',
          text: JSON.stringify({ method: 'turn/completed', params: { threadId: 't1', turn } }),
        }),
      );
    act(() => session.dispatch({ type: 'open', threadId: 't1' }));
    expect(screen.getByRole('status')).toHaveTextContent('Using Fake service model');
    ended({ status: 'completed' });
    expect(screen.getByRole('status')).toHaveTextContent('Fake service model is ready');
    ended({
      status: 'failed',
      error: {
        message:
          "unexpected status 502 Bad Gateway: upstream request failed: couldn't connect: Couldn't connect to server, url: http://127.0.0.1:41234/v1/responses",
      },
    });
    expect(screen.getByRole('status')).toHaveTextContent('The server at http://127.0.0.1:9 can’t be reached');
    ended({ status: 'completed' });
    expect(screen.getByRole('status')).toHaveTextContent('Fake service model is ready');
  });
});
