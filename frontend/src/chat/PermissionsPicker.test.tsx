import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { Problem } from '../contract';
import { showChatLinks } from '../chats/links';
import { renderRuntime } from '../test/runtime';
import { PermissionsPicker } from './PermissionsPicker';
import { createChatSession } from './session';

const DEFAULTS = { changeFiles: true, online: false, tools: true, askTools: true };

function renderPicker(refuse?: Record<string, Problem>, threadId: string | null = 't1') {
  const session = createChatSession();
  session.dispatch({ type: 'permissionDefaults', permissions: DEFAULTS });
  const view = renderRuntime(
    ({ runtime }) => <PermissionsPicker runtime={runtime} session={session} threadId={threadId} />,
    { runtime: refuse ? { refuse } : {} },
  );
  const panel = within(screen.getByRole('group', { name: 'Permissions' }));
  return { ...view, session, panel };
}

describe('a conversation’s permissions', () => {
  it('says that a chat app holding the conversation makes its tools ask, while its own let them go ahead', async () => {
    const links = { bound: { t1: ['telegram'], t2: ['slack'] }, private: [], reachable: [] };
    showChatLinks({ ...links, held: [] });
    try {
      const { panel, session } = renderPicker();
      const why =
        'This conversation is followed in Telegram. While it’s open there, each skill or app asks before it runs, here too.';
      // Its tools ask anyway.
      expect(panel.queryByText(why)).toBeNull();
      fireEvent.click(panel.getByRole('checkbox', { name: /^Ask before each/ }));
      // Followed, but the chat hasn't opened it in the agent yet: the window's tools don't ask.
      await waitFor(() => expect(session.getSnapshot().permissions.t1?.askTools).toBe(false));
      expect(panel.queryByText(why)).toBeNull();
      showChatLinks({ ...links, held: ['t1'] });
      expect(await panel.findByText(why)).toBeInTheDocument();
      // Without skills and apps nothing asks.
      session.dispatch({ type: 'permissions', threadId: 't1', permissions: { ...DEFAULTS, tools: false } });
      await waitFor(() => expect(panel.queryByText(why)).toBeNull());
    } finally {
      showChatLinks(null);
    }
  });

  it('shows the defaults until it has its own, saves all four switches, and goes back to the defaults', async () => {
    const { session, panel, runtimeCalls } = renderPicker();
    expect(screen.getByText('· the defaults', { exact: false })).toBeInTheDocument();
    expect(panel.getByRole('checkbox', { name: /^Change files/ })).toBeChecked();
    expect(panel.getByRole('checkbox', { name: /^Go online/ })).not.toBeChecked();
    expect(panel.getByRole('button', { name: 'Use the defaults' })).toBeDisabled();

    fireEvent.click(panel.getByRole('checkbox', { name: /^Change files/ }));
    await waitFor(() => expect(session.getSnapshot().permissions.t1).toEqual({ ...DEFAULTS, changeFiles: false }));
    expect(runtimeCalls('setChatPermissions')).toEqual([
      { threadId: 't1', permissions: { ...DEFAULTS, changeFiles: false } },
    ]);
    expect(screen.getByText('· its own', { exact: false })).toBeInTheDocument();
    // Asking first means something only while apps may be used.
    fireEvent.click(panel.getByRole('checkbox', { name: /^Use skills and apps/ }));
    await waitFor(() => expect(panel.getByRole('checkbox', { name: /^Ask before each/ })).toBeDisabled());

    fireEvent.click(panel.getByRole('button', { name: 'Use the defaults' }));
    await waitFor(() => expect(session.getSnapshot().permissions).toEqual({}));
    expect(runtimeCalls('setChatPermissions').at(-1)).toEqual({ threadId: 't1', permissions: null });
    expect(panel.getByRole('checkbox', { name: /^Change files/ })).toBeChecked();
  });

  it('keeps the conversation as it was when the setting can’t be saved, and says why', async () => {
    const { session, panel } = renderPicker({
      setChatPermissions: { code: 'badRequest', detail: 'not a conversation id: t1' },
    });
    fireEvent.click(panel.getByRole('checkbox', { name: /^Go online/ }));
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'The app sent the model runtime a request it didn’t understand.',
    );
    expect(session.getSnapshot().permissions).toEqual({});
    expect(panel.getByRole('checkbox', { name: /^Go online/ })).not.toBeChecked();
  });

  it('is offered for a new conversation, whose choice the page keeps until the conversation exists', async () => {
    const { session, panel, runtimeCalls } = renderPicker(undefined, null);
    fireEvent.click(panel.getByRole('checkbox', { name: /^Go online/ }));
    await waitFor(() => expect(session.getSnapshot().draft.permissions).toEqual({ ...DEFAULTS, online: true }));
    expect(screen.getByText('· its own', { exact: false })).toBeInTheDocument();
    expect(runtimeCalls('setChatPermissions')).toEqual([]);
    fireEvent.click(panel.getByRole('button', { name: 'Use the defaults' }));
    await waitFor(() => expect(session.getSnapshot().draft.permissions).toBeNull());
    expect(runtimeCalls('setChatPermissions')).toEqual([]);
  });
});
