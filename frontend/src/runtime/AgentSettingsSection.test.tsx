import { screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { renderRuntime } from '../test/runtime';
import { ApprovalSection, ChatDefaultsSection, WebSection } from './AgentSettingsSection';
import { defaultStatus } from './fakeRuntime';

describe('agent settings', () => {
  it('sends each approval and chat default as it changes', async () => {
    const user = userEvent.setup();
    const { runtimeCalls } = renderRuntime((props) => (
      <>
        <ChatDefaultsSection {...props} />
        <ApprovalSection {...props} />
      </>
    ));
    await user.click(await screen.findByRole('checkbox', { name: 'May use tools' }));
    expect(runtimeCalls('setChatDefaults')).toEqual([{ chatDefaults: { changeFiles: true, useTools: false } }]);

    const [tools, network] = screen.getAllByRole('radio', { name: 'Let it go ahead' });
    await user.click(tools);
    await user.click(network);
    await user.click(screen.getByRole('radio', { name: /^Never ask/ }));
    expect(runtimeCalls('setToolApproval')).toEqual([{ toolApproval: 'allow' }]);
    expect(runtimeCalls('setCommandNetwork')).toEqual([{ commandNetwork: 'allow' }]);
    expect(runtimeCalls('setCommandApproval')).toEqual([{ commandApproval: 'never' }]);
    // The status event after each change is what checks the radio.
    expect(screen.getByRole('radio', { name: /^Never ask/ })).toBeChecked();
  });

  it('says when commands can’t be kept in the workspace', async () => {
    renderRuntime((props) => <ApprovalSection {...props} />, {
      runtime: { status: defaultStatus({ sandbox: 'missing' }) },
    });
    expect(await screen.findByText(/can’t keep commands inside the workspace/)).toBeInTheDocument();
  });

  it('chooses the search service, saves and removes its key, and shows a refused key', async () => {
    const user = userEvent.setup();
    const { runtimeCalls } = renderRuntime((props) => <WebSection {...props} />);
    await user.click(await screen.findByRole('radio', { name: 'Tavily, with your key' }));
    expect(runtimeCalls('setWebSettings')).toEqual([{ provider: 'tavily', browser: true }]);

    const key = screen.getByLabelText('Tavily key');
    await user.type(key, 'tvly key');
    await user.click(screen.getByRole('button', { name: 'Save the key' }));
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'The app sent the model runtime a request it didn’t understand.',
    );
    expect(screen.getByText('No key is saved.')).toBeInTheDocument();

    await user.clear(key);
    await user.type(key, '  tvly-123 ');
    await user.click(screen.getByRole('button', { name: 'Save the key' }));
    expect(await screen.findByText('A key is saved.')).toBeInTheDocument();
    expect(key).toHaveValue('');
    await user.click(screen.getByRole('button', { name: 'Remove the key' }));
    expect(runtimeCalls('removeWebKey')).toEqual([null]);
    expect(await screen.findByText('No key is saved.')).toBeInTheDocument();
  });
});
