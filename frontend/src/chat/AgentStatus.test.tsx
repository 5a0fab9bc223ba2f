import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { I18nProvider } from '../i18n/I18nProvider';
import { AgentStatus } from './AgentStatus';
import type { LinkState, ModelOption } from './engine';

const model = (state: string): ModelOption => ({
  id: 'local',
  name: 'Qwen3 8B',
  slug: 'zqv-precise',
  vision: false,
  state,
});
const running: LinkState = { kind: 'running', pid: null };

describe('agent status', () => {
  it.each([
    ['its model answers', running, model('ready'), 'Agent ready', 'ready'],
    ['no model is known yet', running, null, 'Agent ready', 'ready'],
    ['its model failed to start', running, model('error'), 'The model couldn’t start', 'error'],
    ['its model is stopped', running, model('stopped'), 'The model is stopped', 'starting'],
    ['its model is loading', running, model('starting'), 'Getting the model ready', 'starting'],
    ['no model is set up', running, model('notSetUp'), 'No model is set up yet', 'starting'],
    [
      'the agent is not there',
      { kind: 'unavailable', message: 'x' } as LinkState,
      model('ready'),
      'Agent unavailable',
      'error',
    ],
  ])('says what the status bar says when %s', (_case, link, option, words, tone) => {
    render(
      <I18nProvider initial="en">
        <AgentStatus link={link} model={option} />
      </I18nProvider>,
    );
    const status = screen.getByTestId('agent-status');
    expect(status).toHaveTextContent(words);
    expect(status.querySelector('.status-dot')).toHaveClass(`status-${tone}`);
  });
});
