import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { runtimeAnswers } from '../runtime/fakeRuntime';
import { renderRuntime } from '../test/runtime';
import { AddonsPage } from './AddonsPage';
import type { AddOnView, AddOnsView } from './records';
import { splitCommandLine } from './records';

const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUg==';

const row = (change: Partial<AddOnView> & { id: string; name: string }): AddOnView => ({
  origin: 'publisher',
  kinds: ['tools'],
  tagline: '',
  description: '',
  tasks: [],
  prompts: [],
  categories: [],
  state: 'available',
  enabled: false,
  signIn: false,
  icon: null,
  publisher: null,
  offer: { kind: 'free' },
  network: null,
  parts: [],
  manage: { toggle: 'none', edit: 'none', remove: false },
  update: false,
  needsAddOn: false,
  removesAddOn: false,
  ...change,
});

const PAGE: AddOnsView = {
  categories: [
    { id: 'read', name: 'Read documents' },
    { id: 'notes', name: 'Notes and files' },
  ],
  items: [
    row({
      id: 'cat:document-reader',
      name: 'Document reader',
      origin: 'builtin',
      state: 'installed',
      enabled: true,
      categories: ['read'],
      icon: { glyph: 'document', tint: 'sand', logo: 'javascript:alert(1)' },
      manage: { toggle: 'runtime', edit: 'none', remove: false },
    }),
    row({
      id: 'cat:notes-kit',
      name: 'Notes kit',
      kinds: ['skills'],
      categories: ['notes'],
      icon: { glyph: 'note', tint: 'sky', logo: PNG },
      offer: { kind: 'free' },
    }),
    row({
      id: 'cat:files-cloud',
      name: 'Files cloud',
      state: 'installed',
      enabled: true,
      signIn: true,
      update: true,
      network: 'online',
      parts: [{ kind: 'server', name: 'zq-files-cloud' }],
      manage: { toggle: 'runtime', edit: 'none', remove: true },
    }),
    row({
      id: 'server:mine',
      name: 'mine',
      origin: 'user',
      state: 'installed',
      manage: { toggle: 'runtime', edit: 'server', remove: false },
    }),
    row({
      id: 'skill:alpha',
      name: 'alpha',
      kinds: ['skills'],
      origin: 'user',
      state: 'installed',
      enabled: true,
      manage: { toggle: 'codex', edit: 'skill', remove: false },
    }),
  ],
  catalog: { savedAt: null },
};

describe('AddonsPage', () => {
  it('lists the add-ons and runs each action, reading the page again after it', async () => {
    const signIn = vi.fn(async () => 'https://login.example.com/authorize?client_id=client-1');
    const switchSkill = vi.fn(async () => ({ effectiveEnabled: false }));
    const { runtimeCalls } = renderRuntime(
      ({ runtime }) => <AddonsPage runtime={runtime} signIn={signIn} switchSkill={switchSkill} />,
      { runtime: { answers: runtimeAnswers({ addons: () => PAGE, prepareAddonSignIn: () => ({ changed: true }) }) } },
    );
    const notes = await screen.findByRole('listitem', { name: 'Notes kit' });
    // Logos are drawn only as pictures of image data; anything else gets the glyph.
    const images = [...document.querySelectorAll('img')];
    expect(images.map((img) => img.getAttribute('src'))).toEqual([PNG]);
    expect(within(notes).getByText('Free')).toBeTruthy();
    expect(screen.queryByText(/Catalog from/)).toBeNull();

    fireEvent.click(within(notes).getByRole('button', { name: 'Install' }));
    await waitFor(() => expect(runtimeCalls('installAddon')).toEqual([{ id: 'cat:notes-kit', lang: 'en' }]));
    await waitFor(() => expect(runtimeCalls('addons')).toHaveLength(2));

    const files = screen.getByRole('listitem', { name: 'Files cloud' });
    fireEvent.click(within(files).getByRole('checkbox', { name: 'On' }));
    await waitFor(() =>
      expect(runtimeCalls('setAddonEnabled')).toEqual([{ id: 'cat:files-cloud', enabled: false, lang: 'en' }]),
    );
    fireEvent.click(within(files).getByRole('button', { name: 'Sign in…' }));
    await waitFor(() => expect(signIn).toHaveBeenCalledWith('zq-files-cloud'));
    expect(runtimeCalls('prepareAddonSignIn')).toEqual([{ id: 'cat:files-cloud' }]);
    const link = await within(files).findByRole('link', { name: 'Open the sign-in page' });
    expect(link).toHaveAttribute('href', 'https://login.example.com/authorize?client_id=client-1');
    expect(link).toHaveAttribute('target', '_blank');
    fireEvent.click(within(files).getByRole('button', { name: 'Update' }));
    await waitFor(() => expect(runtimeCalls('installAddon')).toHaveLength(2));
    fireEvent.click(within(files).getByRole('button', { name: 'Remove' }));
    await waitFor(() => expect(runtimeCalls('removeAddon')).toEqual([{ id: 'cat:files-cloud' }]));

    // The person's own skills are switched through the agent, never through the runtime.
    const reads = runtimeCalls('addons').length;
    const skill = screen.getByRole('listitem', { name: 'alpha' });
    fireEvent.click(within(skill).getByRole('checkbox', { name: 'On' }));
    await waitFor(() => expect(switchSkill).toHaveBeenCalledWith('alpha', false));
    await waitFor(() => expect(runtimeCalls('addons')).toHaveLength(reads + 1));
    expect(runtimeCalls('setAddonEnabled')).toHaveLength(1);

    fireEvent.change(screen.getByLabelText('Show'), { target: { value: 'read' } });
    expect(screen.getAllByRole('listitem').map((li) => li.getAttribute('aria-label'))).toEqual(['Document reader']);
  });

  it('shows a refused refresh and keeps the list', async () => {
    renderRuntime(({ runtime }) => <AddonsPage runtime={runtime} />, {
      runtime: {
        answers: runtimeAnswers({ addons: () => PAGE }),
        refuse: { connectAddons: { code: 'addonsUnreachable', params: {}, detail: 'HTTP 503' } },
      },
    });
    await screen.findByRole('listitem', { name: 'Notes kit' });
    // Without a way to reach the agent, a skill's switch is only shown.
    const skill = screen.getByRole('listitem', { name: 'alpha' });
    expect(within(skill).queryByRole('checkbox')).toBeNull();
    expect(within(skill).getByText('On in the agent')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Check for new add-ons' }));
    expect(await screen.findByText(/HTTP 503/)).toBeTruthy();
    expect(screen.getByRole('listitem', { name: 'Notes kit' })).toBeTruthy();
  });

  it('edits a tool server and writes a new skill', async () => {
    const { runtimeCalls } = renderRuntime(({ runtime }) => <AddonsPage runtime={runtime} />, {
      runtime: {
        answers: runtimeAnswers({
          addons: () => PAGE,
          mcpServers: () => [
            {
              name: 'mine',
              transport: { kind: 'stdio', command: '/usr/bin/node', args: ['server.js', 'a b'] },
              envKeys: [],
              enabled: false,
              toolApprovals: {},
              builtin: false,
              marketplace: false,
            },
          ],
        }),
      },
    });
    const mine = await screen.findByRole('listitem', { name: 'mine' });
    fireEvent.click(within(mine).getByRole('button', { name: 'Edit…' }));
    const editor = await screen.findByRole('form', { name: 'Tool server' });
    const command = within(editor).getByLabelText('Command and arguments');
    await waitFor(() => expect(command).toHaveValue('/usr/bin/node server.js "a b"'));
    fireEvent.change(command, { target: { value: '/usr/bin/node other.js "a b"' } });
    fireEvent.click(within(editor).getByRole('button', { name: 'Save' }));
    await waitFor(() =>
      expect(runtimeCalls('saveMcpServer')).toEqual([
        {
          server: {
            name: 'mine',
            transport: { kind: 'stdio', command: '/usr/bin/node', args: ['other.js', 'a b'] },
            env: {},
            enabled: false,
          },
        },
      ]),
    );

    fireEvent.click(screen.getByRole('button', { name: 'New skill…' }));
    const skill = await screen.findByRole('form', { name: 'Skill' });
    fireEvent.change(within(skill).getByLabelText('Name'), { target: { value: ' notes ' } });
    fireEvent.change(within(skill).getByLabelText('When to use it'), { target: { value: 'For notes.' } });
    fireEvent.change(within(skill).getByLabelText('Steps'), { target: { value: 'Write them down.' } });
    fireEvent.click(within(skill).getByRole('button', { name: 'Save' }));
    await waitFor(() =>
      expect(runtimeCalls('saveSkill')).toEqual([
        { skill: { name: 'notes', description: 'For notes.', body: 'Write them down.' }, create: true },
      ]),
    );
  });
});

describe('splitCommandLine', () => {
  it('keeps quoted words whole', () => {
    expect(splitCommandLine('  npx -y "my server" --flag ')).toEqual(['npx', '-y', 'my server', '--flag']);
    expect(splitCommandLine('')).toEqual([]);
  });
});
